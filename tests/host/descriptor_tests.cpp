// The two ways the render tool holds and reads what it opens: the one owner
// of a descriptor, which closes it once, wherever it goes, and leaves errno
// as it was; and the one listing of a folder's entries.
#include "RenderScene.h"

#include "host/base/Descriptor.h"
#include "host/files/FolderListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>

namespace {

using namespace vantide::testing;
using vantide::host::Descriptor;

// Whether `fd` is an open descriptor of this process.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor of /dev/null, open.
int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Each way a descriptor leaves its owner closes it once: dropped, given
// another, moved on (the owner moved from closes nothing), or given away
// (then it is the caller's, open). Closing leaves errno as the failure
// before it set it.
TEST(Descriptor, ClosesWhatItOwnsOnceWhereverItGoesAndKeepsErrno)
{
    int fd = openNull();
    {
        const Descriptor dropped(fd);
    }
    EXPECT_FALSE(isOpen(fd)) << "dropped";

    fd = openNull();
    Descriptor reused(fd);
    const int other = openNull();
    reused.reset(other);
    EXPECT_FALSE(isOpen(fd)) << "given another";
    EXPECT_TRUE(isOpen(other));

    Descriptor movedTo(std::move(reused));
    EXPECT_EQ(reused.get(), -1);
    {
        const Descriptor emptied(std::move(reused));
    }
    EXPECT_TRUE(isOpen(other)) << "an owner moved from closed what it gave on";
    Descriptor assigned(openNull());
    const int replaced = assigned.get();
    assigned = std::move(movedTo);
    EXPECT_FALSE(isOpen(replaced)) << "assigned another";
    EXPECT_EQ(assigned.get(), other);
    auto& itself = assigned;
    assigned = std::move(itself);
    EXPECT_TRUE(isOpen(other)) << "assigned itself";

    const int given = assigned.release();
    assigned.reset();
    EXPECT_TRUE(isOpen(given)) << "given away";
    ::close(given);

    // A number no descriptor has: its close fails, and says so in errno.
    errno = ENOENT;
    {
        const Descriptor unopened(1 << 20);
    }
    EXPECT_EQ(errno, ENOENT) << "the close took the failure's errno";
}

// Every entry but "." and ".." is listed once, through a descriptor that
// may not be read itself (O_PATH); the listing stops where it is told to,
// and a folder that cannot be listed says so and lists nothing.
TEST(FolderListing, ListsEveryEntryOnceAndStopsWhereToldTo)
{
    Scene scene;
    const std::set<std::string> made{"a", ".hidden", "folder", "link"};
    writeBytes(scene / "a", "");
    writeBytes(scene / ".hidden", "");
    ASSERT_EQ(::mkdir((scene / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("nowhere", (scene / "link").c_str()), 0);
    const Descriptor folder(::open(scene.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    std::multiset<std::string> listed;
    EXPECT_TRUE(vantide::host::listFolder(folder.get(), [&](const std::string& name) {
        listed.insert(name);
        return true;
    }));
    EXPECT_EQ(listed, std::multiset<std::string>(made.begin(), made.end()));

    int seen = 0;
    EXPECT_TRUE(vantide::host::listFolder(folder.get(), [&](const std::string&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);

    const Descriptor file(::open((scene / "a").c_str(), O_PATH | O_CLOEXEC));
    EXPECT_FALSE(vantide::host::listFolder(file.get(), [&](const std::string&) {
        ADD_FAILURE() << "a file listed";
        return true;
    }));
}

} // namespace
