/*
 * Keeps metadata as a map from tag to shared storage and hands out entries of two kinds. A bound
 * entry shares the map's storage, so its edits show in the metadata at once; a free entry owns a
 * private copy that gets there through update(). Copying a metadata object clones the storages, so
 * copy and source then change independently. Nothing here takes a lock.
 */
#include <mtkcam/utils/metadata/IMetadata.h>

namespace NSCam {

IMetadata::IEntry::IEntry(Tag_t tag)
    : mTag(tag), mBound(false), mStorage(std::make_shared<Storage>()) {}

IMetadata::IEntry::IEntry(Tag_t tag, std::shared_ptr<Storage> bound)
    : mTag(tag), mBound(true), mStorage(std::move(bound)) {}

// A bound entry's copies stay bound to the same storage; a free entry's copies are independent.
IMetadata::IEntry::IEntry(const IEntry& other)
    : mTag(other.mTag),
      mBound(other.mBound),
      mStorage(other.mBound ? other.mStorage : std::make_shared<Storage>(*other.mStorage)) {}

IMetadata::IEntry& IMetadata::IEntry::operator=(const IEntry& other) {
    if (this != &other) {
        mTag = other.mTag;
        mBound = other.mBound;
        mStorage = other.mBound ? other.mStorage : std::make_shared<Storage>(*other.mStorage);
    }
    return *this;
}

IMetadata::IEntry::~IEntry() = default;

IMetadata::Tag_t IMetadata::IEntry::tag() const { return mTag; }
bool IMetadata::IEntry::isEmpty() const { return mStorage->items.empty(); }
size_t IMetadata::IEntry::count() const { return mStorage->items.size(); }

IMetadata::IMetadata() = default;

IMetadata::IMetadata(const IMetadata& other) { *this = other; }

IMetadata& IMetadata::operator=(const IMetadata& other) {
    if (this != &other) {
        // Entries bound before the assignment keep the old storages alive but no longer reach this
        // object.
        mEntries.clear();
        for (const auto& [tag, storage] : other.mEntries) {
            mEntries[tag] = std::make_shared<Storage>(*storage);
        }
    }
    return *this;
}

IMetadata::~IMetadata() = default;

IMetadata::IEntry IMetadata::entryFor(Tag_t tag, bool byReference) const {
    if (byReference) {
        // Asking by reference for a missing tag adds it to the map with an empty storage.
        std::shared_ptr<Storage>& slot = mEntries[tag];
        if (!slot) slot = std::make_shared<Storage>();
        return IEntry(tag, slot);
    }
    IEntry copy(tag);
    auto it = mEntries.find(tag);
    if (it != mEntries.end()) *copy.mStorage = *it->second;
    return copy;
}

int IMetadata::update(Tag_t tag, const IEntry& entry) {
    std::shared_ptr<Storage>& slot = mEntries[tag];
    if (!slot) slot = std::make_shared<Storage>();
    // Copies the items into the existing storage instead of swapping the pointer, so entries
    // already bound to this tag see them.
    if (slot != entry.mStorage) *slot = *entry.mStorage;
    return 0;
}

}  // namespace NSCam
