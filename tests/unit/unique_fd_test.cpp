// The owned descriptor: closed exactly once, whoever ends up holding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/process/unique_fd.h"

namespace {

// Reading the descriptor's flags fails once it is closed. The kernel reuses numbers, so the answer
// is about the number, not about the file first opened under it.
bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

TEST(UniqueFd, ClosedOnceByWhoeverHoldsItLast) {
    // Kept outside the block so that it can still be asked about after its holders are gone.
    int number = -1;
    {
        UniqueFd first(OpenNull());
        number = first.get();
        ASSERT_TRUE(IsOpenDescriptor(number));
        UniqueFd second(std::move(first));
        // The source must be left empty, or two destructors would close the same number.
        EXPECT_FALSE(first.IsOpen());
        EXPECT_EQ(second.get(), number);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(IsOpenDescriptor(number)) << "a move closes nothing";
    }
    EXPECT_FALSE(IsOpenDescriptor(number)) << "closed when its last holder went";

    UniqueFd held(OpenNull());
    const int old = held.get();
    // With the old one closed first, the kernel could hand out the same number again, and the
    // check for a closed one would fail.
    held = UniqueFd(OpenNull());  // opened while the old one is still open
    ASSERT_NE(held.get(), old);
    EXPECT_FALSE(IsOpenDescriptor(old)) << "a new descriptor in its place closes the old";
    EXPECT_TRUE(IsOpenDescriptor(held.get()));
}

TEST(UniqueFd, ReleaseAndClose) {
    UniqueFd owned(OpenNull());
    // After this the owner is empty, so moving it on and destroying the result closes nothing.
    const int released = owned.Release();
    EXPECT_FALSE(owned.IsOpen());
    { UniqueFd gone(std::move(owned)); }
    EXPECT_TRUE(IsOpenDescriptor(released)) << "released: the caller's to close";
    close(released);

    UniqueFd closing(OpenNull());
    const int number = closing.get();
    EXPECT_EQ(closing.Close(), 0);
    EXPECT_FALSE(closing.IsOpen());
    EXPECT_FALSE(IsOpenDescriptor(number));
    EXPECT_EQ(closing.Close(), 0) << "closing twice closes nothing";
}
