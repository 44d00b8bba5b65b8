#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace NSCam {

// Host camera metadata. Entries are values: a copy made with entryFor(tag, false) is independent
// of the metadata, as on the phone's libraries with copy semantics. An entry obtained with
// entryFor(tag, true), and every copy of it, shares the tag's storage.
class IMetadata {
public:
    using Tag_t = uint32_t;

    struct Storage {
        std::vector<std::any> items;
    };

    class IEntry {
    public:
        explicit IEntry(Tag_t tag = static_cast<Tag_t>(-1));
        IEntry(const IEntry& other);
        IEntry& operator=(const IEntry& other);
        ~IEntry();
        Tag_t tag() const;
        bool isEmpty() const;
        size_t count() const;

        // An index past the end, or an item of another type, reads as T{}.
        template <typename T>
        T itemAt(size_t index) const {
            if (index >= mStorage->items.size()) return T{};
            const T* item = std::any_cast<T>(&mStorage->items[index]);
            return item != nullptr ? *item : T{};
        }
        template <typename T>
        void push_back(const T& item) {
            mStorage->items.emplace_back(item);
        }
        // An index past the end changes nothing.
        template <typename T>
        void replaceItemAt(size_t index, const T& item) {
            if (index < mStorage->items.size()) mStorage->items[index] = item;
        }

    private:
        friend class IMetadata;
        IEntry(Tag_t tag, std::shared_ptr<Storage> bound);

        Tag_t mTag;
        bool mBound;
        std::shared_ptr<Storage> mStorage;
    };

    IMetadata();
    IMetadata(const IMetadata& other);
    IMetadata& operator=(const IMetadata& other);
    ~IMetadata();

    IEntry entryFor(Tag_t tag, bool byReference) const;
    int update(Tag_t tag, const IEntry& entry);

    template <typename T>
    static int setEntry(IMetadata* metadata, Tag_t tag, const T& value) {
        if (metadata == nullptr) return -1;
        IEntry entry(tag);
        entry.push_back(value);
        return metadata->update(tag, entry);
    }

private:
    // entryFor(tag, true) binds a slot for an absent tag, so the map is mutable.
    mutable std::map<Tag_t, std::shared_ptr<Storage>> mEntries;
};

}  // namespace NSCam
