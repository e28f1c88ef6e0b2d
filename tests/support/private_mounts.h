// File systems that a test mounts for itself: a mount namespace of the test process's own (whose
// mounts never reach the machine's), ext2 images on loop devices, and file systems filled up.
// Mounting needs CAP_SYS_ADMIN: a test asks the why-functions first and skips, saying why, where
// the machine refuses.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qvtest {

// Enters a mount namespace of the calling process's own, whose mounts never reach the machine's.
inline bool enterPrivateMounts() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Why this machine does not let a test mount a ramfs at `folder` in a namespace of its own; empty
// where it does.
inline std::string whyNoPrivateMounts(const std::string& folder) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(enterPrivateMounts() && mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the test may not mount a ramfs in a mount namespace of its own (it needs CAP_SYS_ADMIN)";
    }
    return std::string();
}

// Runs a shell command quietly; true when it succeeded.
inline bool quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Mounts at `mountPoint` an ext2 file system of `kilobytes` in 1 KiB blocks, made in the image
// file `image` and reached through a loop device that goes with the mount. ext2 cannot reserve
// room (no fallocate) and keeps holes in sparse files.
inline bool mountExt2(const std::string& image, const std::string& mountPoint, int kilobytes) {
    return quietly("truncate -s " + std::to_string(kilobytes) + "K '" + image + "'") &&
           quietly("mkfs.ext2 -q -F -b 1024 '" + image + "'") &&
           quietly("mount -t ext2 -o loop '" + image + "' '" + mountPoint + "'");
}

// Why this machine does not let a test mount an ext2 image in a mount namespace of its own (tried
// in `folder`); empty where it does.
inline std::string whyNoExt2(const std::string& folder) {
    const std::string mountPoint = folder + "/probe";
    const std::string image = folder + "/probe.img";
    const pid_t child = fork();
    if (child == 0) {
        _exit(mkdir(mountPoint.c_str(), 0755) == 0 && enterPrivateMounts() &&
                      mountExt2(image, mountPoint, 1024) && umount2(mountPoint.c_str(), 0) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    const bool mounted =
        child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    rmdir(mountPoint.c_str());
    unlink(image.c_str());
    return mounted ? std::string()
                   : "the test may not mount an ext2 image through a loop device in a mount namespace of its "
                     "own (it needs mkfs.ext2, a free loop device and CAP_SYS_ADMIN)";
}

// Fills the file system of `folder` with the file `name` until no byte more fits; then frees
// `free` bytes of it again.
inline void fill(const std::string& folder, const std::string& name, off_t free) {
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    const std::string chunk(65536, 'f');
    off_t size = 0;
    for (;;) {
        const ssize_t written = write(fd, chunk.data(), chunk.size());
        if (written <= 0) {
            break;
        }
        size += written;
    }
    ASSERT_EQ(ftruncate(fd, size > free ? size - free : 0), 0);
    close(fd);
}

// The build's explanation texts (the folder `stagedShare`) where an installation without its own
// share folder keeps them, in a mount namespace of this process's own: a memory file system over
// /usr/local holding the installation's share folder, to which the staged texts are bound. Call
// it before the process has a second thread (a process with threads cannot leave its mount
// namespace).
inline bool installExplanationTexts(const char* stagedShare) {
    const std::string share = "/usr/local/velmora/share";
    return enterPrivateMounts() && mount("tmpfs", "/usr/local", "tmpfs", 0, "mode=0755") == 0 &&
           mkdir("/usr/local/velmora", 0755) == 0 && mkdir(share.c_str(), 0755) == 0 &&
           mount(stagedShare, share.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace qvtest
