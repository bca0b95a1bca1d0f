// The text that rule records view: buffers that never move, and the content
// of a legacy file loaded whole, mapped when it holds what its size says and
// read otherwise.
#include "file_descriptor.h"
#include "interrupt.h"
#include "rule_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// Buffers stay where they are while more are made, and when the RuleText
// that holds them is moved.
TEST(RuleText, BuffersNeverMove) {
    RuleText text;
    std::vector<std::pair<char*, size_t>> buffers;
    for (size_t i = 0; i < 200; ++i) {
        const size_t size = i == 100 ? (3u << 20) : i; // one large buffer among small ones
        char* const buffer = text.allocate(size);
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, static_cast<int>('a' + i % 26), size);
        buffers.emplace_back(buffer, size);
    }
    const RuleText moved = std::move(text);
    for (size_t i = 0; i < buffers.size(); ++i) {
        const auto& [buffer, size] = buffers[i];
        EXPECT_EQ(std::string(buffer, size), std::string(size, static_cast<char>('a' + i % 26)))
            << "buffer " << i;
    }
}

class LoadFileContentTest : public ::testing::Test {
  protected:
    // The file of the temporary directory with the content, open for reading.
    FileDescriptor open(const std::string& content) {
        EXPECT_TRUE(temp_.write("rules", content));
        return FileDescriptor(::open(temp_.file("rules").c_str(), O_RDONLY | O_CLOEXEC));
    }

    TempDir temp_{"mervex-rule-text"};
    RuleText text_;
};

// Whatever the size the caller was told, the content comes whole, up to the
// limit; one that outgrows the limit is cut short, its size telling how much
// came.
TEST_F(LoadFileContentTest, ContentComesWholeUpToTheLimit) {
    struct Case {
        const char* name;
        std::string content;
        size_t expectedSize;
        size_t limit;
        bool tooLarge;
        size_t size; // of the content returned
    };
    const std::string big(3u << 20, 'b');
    const std::vector<Case> cases = {
        {"holds what its size says", "id 1\n\n", 6, 100, false, 6},
        {"exactly the limit", std::string(10, 'x'), 10, 10, false, 10},
        {"empty", "", 0, 100, false, 0},
        {"tells no size", "id 1\n\n", 0, 100, false, 6},
        {"grew since its size was taken", std::string(10, 'g'), 4, 100, false, 10},
        {"grew to megabytes", big, 1, 4u << 20, false, big.size()},
        {"shrank since its size was taken", "id 1", 10, 100, false, 4},
        {"more than the limit came", std::string(100, 'x'), 5, 10, true, 11},
        {"its size is beyond the limit", std::string(20, 'x'), 20, 10, true, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileDescriptor fd = open(c.content);
        ASSERT_TRUE(fd.valid());
        const FileContent content = loadFileContent(fd.get(), c.expectedSize, c.limit, text_);
        EXPECT_FALSE(content.failed);
        EXPECT_EQ(content.tooLarge, c.tooLarge);
        ASSERT_EQ(content.size, c.size);
        if (c.size > 0) {
            ASSERT_NE(content.data, nullptr);
            EXPECT_EQ(std::string(content.data, content.size), c.content.substr(0, c.size));
        }
    }
}

// A read error fails the load, and so does an interrupting signal, which is
// noticed between reads.
TEST_F(LoadFileContentTest, ReadErrorOrInterruptionFails) {
    {
        SCOPED_TRACE("read error");
        ASSERT_TRUE(temp_.write("rules", "id 1\n\n"));
        const FileDescriptor writeOnly(::open(temp_.file("rules").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(writeOnly.valid());
        EXPECT_TRUE(loadFileContent(writeOnly.get(), 6, 100, text_).failed);
    }
    {
        SCOPED_TRACE("interrupted");
        const FileDescriptor fd = open("id 1\n\n");
        ASSERT_TRUE(fd.valid());
        {
            const InterruptScope scope;
            ASSERT_EQ(::raise(SIGTERM), 0);
            // A size the file does not hold: it is read, not mapped.
            EXPECT_TRUE(loadFileContent(fd.get(), 0, 100, text_).failed);
        }
        { const InterruptScope fresh; }
        EXPECT_EQ(interruptSignal(), 0);
    }
}

} // namespace
