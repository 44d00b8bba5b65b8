// The reader's vector scans against plain loops: the first wanted tag, and the lines passed over
// before one the reader must look at, on texts of every alignment and length around the vector
// widths. Built wherever the library's tests are (the arm64 build runs the NEON paths).
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace gc1log {
namespace {

// The slow answer the vector search is held to: each tag is searched for on its own and the
// earliest place wins. With no tag in the range it returns e, the same value an empty range gives.
const char* ExpectedTag(const char* p, const char* e) {
    const std::string_view text(p, static_cast<size_t>(e - p));
    size_t first = text.size();
    for (std::string_view tag : {std::string_view(kLibraryTag), std::string_view(kChattyTag),
                                 std::string_view(kClockMessage)}) {
        // A tag that is not found gives npos, which the inner min turns into the text's size, so a
        // missing tag can never beat one that was found.
        first = std::min(first, std::min(text.find(tag), text.size()));
    }
    return p + first;
}

// Passes whole lines from p, which is taken as a line start, and leaves next at the start of the
// first line it may not pass. That is a line whose first byte is set in look, one with no newline
// before stop, or one longer than maxLength.
Skipped ExpectedSkip(const char* p, const char* stop, const bool* look, size_t maxLength) {
    Skipped s{p, 0};
    // The bound is tested before the byte is read, so an empty range or a newline just before stop
    // ends the loop without touching *stop.
    while (s.next < stop && !look[static_cast<unsigned char>(*s.next)]) {
        const char* end = std::find(s.next, stop, '\n');
        // The length leaves out the newline: with maxLength 20, a line of 20 bytes is passed and
        // one of 21 stops the loop. An empty line has length 0 and is passed and counted.
        if (end == stop || static_cast<size_t>(end - s.next) > maxLength) break;
        s.next = end + 1;
        ++s.lines;
    }
    return s;
}

// Text of lines made of pieces that near-miss the tags as well as hold them.
std::string RandomText(std::mt19937* random, size_t size) {
    static const char* const kPieces[] = {"ZovAZORora",
                                          "chatty",
                                          "Setting time of day to sec=",
                                          "ZovAZORor",
                                          "hatty",
                                          "Zov",
                                          "Setting time",
                                          "\n",
                                          "\n",
                                          "\n-",
                                          "\n*",
                                          "\n[",
                                          "-",
                                          "*",
                                          "a",
                                          "bc d",
                                          "0123",
                                          "\r\n",
                                          "ZZ",
                                          "cc",
                                          "=="};
    // Both ends of this distribution are inclusive, hence the 1 taken off the number of pieces.
    std::uniform_int_distribution<size_t> piece(0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
    // The run of x after a piece shifts the next one to another place within a vector. A run of 0
    // lets pieces join, so "ZovAZORor" followed by "a" spells the whole "ZovAZORora".
    std::uniform_int_distribution<int> filler(0, 130);
    std::string text;
    while (text.size() < size) {
        text += kPieces[piece(*random)];
        text.append(static_cast<size_t>(filler(*random)), 'x');
    }
    // The loop stops at or past size, so the cut gives the exact length and may leave part of a
    // tag or of a line at the end.
    text.resize(size);
    return text;
}

// The text at every offset of 0..63 into a buffer with LineEnds::kSlack bytes after it.
class Placed {
public:
    // The fill byte '#' occurs in no piece, so the bytes around the text add neither a newline nor
    // a part of a tag.
    Placed(const std::string& text, size_t offset)
        : mBuffer(offset + text.size() + LineEnds::kSlack, '#') {
        std::copy(text.begin(), text.end(), mBuffer.begin() + static_cast<ptrdiff_t>(offset));
        mBegin = mBuffer.data() + offset;
        mEnd = mBegin + text.size();
    }
    const char* begin() const { return mBegin; }
    const char* end() const { return mEnd; }

private:
    // mBegin and mEnd point into this buffer, so it must not be resized after the constructor. A
    // copy of a Placed would still point into the buffer of the one it was copied from.
    std::vector<char> mBuffer;
    const char* mBegin;
    const char* mEnd;
};

TEST(ScanTest, FindsTheFirstWantedTagAsASearchForEachDoes) {
    // The fixed seed repeats the same texts from run to run. One generator serves all the sizes,
    // so changing a size or the number of rounds changes the texts of the cases after it.
    std::mt19937 random(35);
    for (size_t size : {0u, 1u, 9u, 10u, 31u, 42u, 63u, 64u, 65u, 100u, 127u, 300u, 4096u}) {
        for (int round = 0; round < 20; ++round) {
            const std::string text = RandomText(&random, size);
            for (size_t offset = 0; offset < 64; offset += 7) {
                const Placed placed(text, offset);
                // The start also falls inside lines and tags, and a tag cut by it must not be
                // found. For 4096 bytes the step is 513, giving starts 0, 513 and so on to 3591;
                // for an empty text only 0 is tried.
                for (size_t from = 0; from <= text.size(); from += 1 + text.size() / 8) {
                    const char* p = placed.begin() + from;
                    EXPECT_EQ(FindWantedTag(p, placed.end()) - p, ExpectedTag(p, placed.end()) - p)
                        << "size " << size << ", offset " << offset << ", from " << from;
                }
            }
        }
    }
}

TEST(ScanTest, PassesOverTheLinesALineByLineLoopWould) {
    bool look[256] = {};
    look[static_cast<unsigned char>('-')] = look[static_cast<unsigned char>('*')] = true;
    std::mt19937 random(36);
    for (size_t size : {0u, 1u, 2u, 63u, 64u, 65u, 128u, 129u, 700u, 5000u}) {
        for (int round = 0; round < 20; ++round) {
            const std::string text = RandomText(&random, size);
            for (size_t offset = 0; offset < 64; offset += 5) {
                const Placed placed(text, offset);
                // The limit of 20 is often exceeded by the runs of x, while no text here reaches
                // 64 KiB, so with that one length never ends the pass.
                for (size_t maxLength : {size_t{20}, size_t{64 * 1024}}) {
                    // The stop mostly cuts a line in two, and that line must not be passed, even
                    // though its newline follows further on in the buffer.
                    for (size_t stop = 0; stop <= text.size(); stop += 1 + text.size() / 6) {
                        const char* end = placed.begin() + stop;
                        const Skipped got = SkipLines(placed.begin(), end, look, maxLength);
                        const Skipped expected = ExpectedSkip(placed.begin(), end, look, maxLength);
                        // Offsets are compared, not pointers, because gtest prints a char pointer
                        // as a C string and this buffer has no terminator.
                        EXPECT_EQ(got.next - placed.begin(), expected.next - placed.begin())
                            << "size " << size << ", offset " << offset << ", stop " << stop;
                        EXPECT_EQ(got.lines, expected.lines);
                    }
                }
            }
        }
    }
}

TEST(ScanTest, FindsTheTagOnTheWayAsTheSearchAndThenThePassWould) {
    bool look[256] = {};
    look[static_cast<unsigned char>('-')] = look[static_cast<unsigned char>('*')] = true;
    std::mt19937 random(37);
    for (size_t size : {0u, 1u, 64u, 90u, 91u, 200u, 600u, 3000u, 20000u}) {
        for (int round = 0; round < 30; ++round) {
            const std::string text = RandomText(&random, size);
            for (size_t offset = 0; offset < 64; offset += 9) {
                const Placed placed(text, offset);
                for (size_t maxLength : {size_t{20}, size_t{64 * 1024}}) {
                    // From line starts, as the reader calls it.
                    std::vector<size_t> starts = {0};
                    for (size_t at = text.find('\n'); at != std::string::npos;
                         at = text.find('\n', at + 1 + text.size() / 7)) {
                        // A text that ends in a newline gives a start equal to its size, so the
                        // empty range is tried as well.
                        starts.push_back(at + 1);
                    }
                    for (const size_t from : starts) {
                        const char* p = placed.begin() + from;
                        const char* first = ExpectedTag(p, placed.end());
                        // The tag's place serves as the stop. The newline of the line that holds
                        // the tag lies beyond it, so the pass ends at that line's start and does
                        // not count it.
                        const Skipped expected = ExpectedSkip(p, first, look, maxLength);
                        const char* tag = nullptr;
                        const Skipped got = SkipToWantedTag(p, placed.end(), look, maxLength, &tag);
                        EXPECT_EQ(got.next - p, expected.next - p)
                            << "size " << size << ", offset " << offset << ", from " << from;
                        EXPECT_EQ(got.lines, expected.lines);
                        // Its place, when it was reached.
                        if (tag != nullptr) {
                            EXPECT_EQ(tag - p, first - p);
                        }
                    }
                }
            }
        }
    }
}

// Each line end, line start and wanted tag of a block, found one by one.
TEST(ScanTest, MarksABlockAsALoopOverItsBytesWould) {
    std::mt19937 random(38);
    const bool* look = kLongFormat.marked;
    for (size_t size : {1u, 63u, 64u, 65u, 700u, 5000u, 40000u}) {
        for (int round = 0; round < 20; ++round) {
            const std::string text = RandomText(&random, size + 2 * kLongestWanted);
            // The block at from, and the text after it that a tag of it may run into.
            const size_t from = round % 7 == 0 ? 0 : 1 + static_cast<size_t>(round) % 13;
            const size_t to = std::min(text.size(), from + size);
            // A tag of kLongestWanted bytes that begins on the block's last byte, to - 1, ends
            // exactly here, so a tag that starts in the block can be read whole.
            const size_t end = std::min(text.size(), to + kLongestWanted - 1);
            const Placed placed(text.substr(0, end), 0);
            const char* p = placed.begin() + from;
            const bool lineAtP = from == 0 || text[from - 1] == '\n';
            for (size_t maxLength : {size_t{20}, size_t{64 * 1024}}) {
                BlockMarks got;
                MarkBlock(p, to - from, placed.end(), lineAtP, look, maxLength, &got);
                BlockMarks expected;
                uint32_t lines = 0;
                std::vector<ScanMark> anchors;
                for (size_t at = from; at < to; ++at) {
                    const auto in = static_cast<uint32_t>(at - from);
                    const bool lineStart = at == 0 ? lineAtP : text[at - 1] == '\n';
                    if (lineStart && (at > from || lineAtP) &&
                        look[static_cast<uint8_t>(text[at])]) {
                        // The line's mark goes in before a tag's mark at the same byte. The order
                        // matters, as the two lists are compared index by index.
                        expected.marks.push_back(
                            {ScanMark::kLine, static_cast<uint8_t>(text[at]), in, lines, 0});
                    }
                    for (std::string_view tag :
                         {std::string_view(kLibraryTag), std::string_view(kChattyTag),
                          std::string_view(kClockMessage)}) {
                        // The text may go on past end, where the placed copy was cut, so a match
                        // must also fit before end to be expected.
                        if (text.compare(at, tag.size(), tag) != 0 || at + tag.size() > end)
                            continue;
                        // Where the tag's line begins, counted from the block's start: after the
                        // last newline seen, at 0 if the block itself starts a line, or -1 if the
                        // line began before the block. In a block "ab\nchatty" the newline is at
                        // 2, so the tag at 3 gets 3.
                        const int64_t begin = expected.lastEnd >= 0 ? expected.lastEnd + 1
                                              : lineAtP             ? 0
                                                                    : -1;
                        expected.marks.push_back(
                            {ScanMark::kTag, static_cast<uint8_t>(tag.size()), in, lines, begin});
                    }
                    // Newlines are handled after the marks, so a mark's line count holds only the
                    // newlines before its own byte.
                    if (text[at] != '\n') continue;
                    if (expected.lastEnd < 0) expected.firstEnd = in;
                    // Only lines between two newlines of the block are measured, not the piece
                    // before the first or after the last. With maxLength 20, newlines at 5 and 26
                    // enclose 20 bytes and pass; at 5 and 27 they enclose 21 and set the flag.
                    if (expected.lastEnd >= 0 &&
                        static_cast<size_t>(in - expected.lastEnd - 1) > maxLength) {
                        expected.longLine = true;
                    }
                    // Moved on only after the length check, which needs the previous newline's
                    // place.
                    expected.lastEnd = in;
                    ++lines;
                }
                const std::string what = "size " + std::to_string(size) + ", round " +
                                         std::to_string(round) + ", max " +
                                         std::to_string(maxLength);
                EXPECT_EQ(got.lines, lines) << what;
                EXPECT_EQ(got.firstEnd, expected.firstEnd) << what;
                EXPECT_EQ(got.lastEnd, expected.lastEnd) << what;
                EXPECT_EQ(got.longLine, expected.longLine) << what;
                std::vector<ScanMark> marks;
                for (const ScanMark& mark : got.marks) {
                    // Anchors are checked by their own rules and kept out of the comparison, so
                    // this test does not fix how many there are or where they fall.
                    if (mark.kind != ScanMark::kAnchor) {
                        marks.push_back(mark);
                        continue;
                    }
                    // An anchor is a line start the others do not mark, with its line.
                    EXPECT_TRUE(mark.at > 0 && text[from + mark.at - 1] == '\n') << what;
                    EXPECT_FALSE(look[static_cast<uint8_t>(text[from + mark.at])]) << what;
                    EXPECT_EQ(mark.lines, std::count(p, p + mark.at, '\n')) << what;
                }
                // An ASSERT, as the loop below indexes both lists by the length of one.
                ASSERT_EQ(marks.size(), expected.marks.size()) << what;
                for (size_t i = 0; i < marks.size(); ++i) {
                    EXPECT_EQ(marks[i].kind, expected.marks[i].kind) << what << ", mark " << i;
                    EXPECT_EQ(marks[i].at, expected.marks[i].at) << what << ", mark " << i;
                    EXPECT_EQ(marks[i].byte, expected.marks[i].byte) << what << ", mark " << i;
                    EXPECT_EQ(marks[i].lines, expected.marks[i].lines) << what << ", mark " << i;
                    // The expected line marks carry a plain 0 in lineBegin, so the field is
                    // compared for tags alone.
                    if (marks[i].kind == ScanMark::kTag) {
                        EXPECT_EQ(marks[i].lineBegin, expected.marks[i].lineBegin)
                            << what << ", mark " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace gc1log
