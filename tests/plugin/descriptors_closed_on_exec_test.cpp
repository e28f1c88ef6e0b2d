// A program that runs another (fork and exec, system(), popen()) must not hand it the driver's
// files: a descriptor left open across exec keeps a file busy, a pipe without its end, and gives
// the other program what it was never meant to read. This test program stands between the driver
// and the C library for every call that makes a descriptor (open, openat, fopen, fcntl's
// duplicates), records those the two driver libraries and the system configuration service they
// read make, and checks that each asked for
// close-on-exec and that the descriptor it got has it. The record is made at the call, so a file
// that does not exist on this machine (the real-time flag, the share folder's name file) shows
// its flags all the same, and no timing decides what the test sees.
//
// The everyday work of a program runs in a child process of its own, which lays the build's
// explanation texts out where an installation keeps them, in a mount namespace of its own (where
// the machine lets it), so that describing an error reads them.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "qvAmpora.h"
#include "tests/support/configuration_files.h"
#include "tests/support/isolated.h"
#include "tests/support/private_mounts.h"

namespace {

// What one call that made (or would have made) a descriptor asked and got.
struct Opening {
    char call[16];
    char library[32];
    // The path opened; for a duplicate, what the duplicated descriptor stands for.
    char path[512];
    bool askedCloseOnExec;
    // Whether the descriptor the call gave has close-on-exec; -1 where the call gave none.
    int descriptorClosesOnExec;
};

constexpr size_t kMostOpenings = 4096;
Opening gOpenings[kMostOpenings];
std::atomic<size_t> gOpeningCount{0};

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using FcntlFn = int (*)(int, int, ...);

int realFcntl(int descriptor, int command, void* argument) {
    static const FcntlFn real = next<FcntlFn>("fcntl");
    return real(descriptor, command, argument);
}

// The driver library, or the system configuration service, that holds `caller`, or null for any
// other code (the test's own, the C library's, the other stand-ins'). The service runs in the
// driver's process and reads its inventory file there, so its files must close on exec too.
const char* recordedLibrary(const void* caller) {
    Dl_info info{};
    if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* name = slash != nullptr ? slash + 1 : info.dli_fname;
    for (const char* recorded : {"libqvampora.so", "libqvamporazel.so", "libqvsysapi.so"}) {
        if (std::strcmp(name, recorded) == 0) {
            return name;
        }
    }
    return nullptr;
}

int closesOnExec(int descriptor) {
    if (descriptor < 0) {
        return -1;
    }
    const int flags = realFcntl(descriptor, F_GETFD, nullptr);
    return flags < 0 ? -1 : (flags & FD_CLOEXEC) != 0 ? 1 : 0;
}

void record(const void* caller, const char* call, const char* path, bool asked, int descriptor) {
    const char* library = recordedLibrary(caller);
    if (library == nullptr) {
        return;
    }
    const size_t at = gOpeningCount.fetch_add(1);
    if (at >= kMostOpenings) {
        return;
    }
    Opening& o = gOpenings[at];
    std::snprintf(o.call, sizeof o.call, "%s", call);
    std::snprintf(o.library, sizeof o.library, "%s", library);
    std::snprintf(o.path, sizeof o.path, "%s", path != nullptr ? path : "");
    o.askedCloseOnExec = asked;
    o.descriptorClosesOnExec = closesOnExec(descriptor);
}

std::string linkOf(int descriptor) {
    char link[512] = "";
    const std::string proc = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

bool createsFile(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

using FopenFn = FILE* (*)(const char*, const char*);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

// The mode argument of an open that makes a file (read from the caller's variable arguments).
mode_t modeOf(int flags, va_list arguments) {
    return createsFile(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// A path that openat takes from a folder's descriptor, whole.
std::string pathFrom(int folder, const char* path) {
    return folder == AT_FDCWD || path[0] == '/' ? std::string(path) : linkOf(folder) + "/" + path;
}

// Record what an open asked and got; the caller's errno stays as the call left it.
int recordDescriptor(const void* caller, const char* call, const char* path, int flags, int descriptor) {
    const int saved = errno;
    record(caller, call, path, (flags & O_CLOEXEC) != 0, descriptor);
    errno = saved;
    return descriptor;
}

FILE* recordStream(const void* caller, const char* call, const char* path, const char* mode, FILE* file) {
    const int saved = errno;
    record(caller, call, path, mode != nullptr && std::strchr(mode, 'e') != nullptr,
           file != nullptr ? fileno(file) : -1);
    errno = saved;
    return file;
}

}  // namespace

// The calls the driver libraries reach through the dynamic linker; the test program's own come
// first in the search, and hand each call on to the next definition (the C library's, or a
// sanitizer's in front of it).
extern "C" {

FILE* fopen(const char* path, const char* mode) {
    static const auto real = next<FopenFn>("fopen");
    return recordStream(__builtin_return_address(0), "fopen", path, mode, real(path, mode));
}

FILE* fopen64(const char* path, const char* mode) {
    static const auto real = next<FopenFn>("fopen64");
    return recordStream(__builtin_return_address(0), "fopen64", path, mode, real(path, mode));
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenFn>("open");
    return recordDescriptor(__builtin_return_address(0), "open", path, flags, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenFn>("open64");
    return recordDescriptor(__builtin_return_address(0), "open64", path, flags, real(path, flags, mode));
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenatFn>("openat");
    return recordDescriptor(__builtin_return_address(0), "openat", pathFrom(folder, path).c_str(), flags,
                            real(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenatFn>("openat64");
    return recordDescriptor(__builtin_return_address(0), "openat64", pathFrom(folder, path).c_str(), flags,
                            real(folder, path, flags, mode));
}

// Only the commands that make a descriptor or set its close-on-exec flag are recorded.
int fcntl(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = realFcntl(descriptor, command, argument);
    const int saved = errno;
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
        record(__builtin_return_address(0), "fcntl", linkOf(descriptor).c_str(), command == F_DUPFD_CLOEXEC,
               result);
    } else if (command == F_SETFD) {
        record(__builtin_return_address(0), "fcntl", linkOf(descriptor).c_str(),
               (reinterpret_cast<intptr_t>(argument) & FD_CLOEXEC) != 0, descriptor);
    }
    errno = saved;
    return result;
}

}  // extern "C"

namespace {

using qvtest::Kind;
using qvtest::TemporaryFolder;

constexpr std::chrono::seconds kDeadline(120);

bool beginsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A session of each kind describes a refused call's error, and the independent-channels session
// exports its configuration to a new file, over it again, through one of the program's own
// descriptors (a pipe's end), and imports the file: every file the driver libraries (and the
// system configuration service the openings ask) open on the way closes on exec, and each of
// the places that open one was reached.
TEST(DescriptorsTheDriverOpens, EveryOneClosesOnExec) {
    const bool mayMount = qvtest::whyNoPrivateMounts("/usr/local").empty();
    struct stat installed {};
    const bool ownShareFolder = stat("/etc/velmora/share/share.dir", &installed) == 0;
    qvtest::runBounded(kDeadline, [&] {
        const bool texts = mayMount && !ownShareFolder && qvtest::installExplanationTexts(QV_STAGED_SHARE_DIR);
        if (!texts) {
            std::printf("The explanation texts are not installed here: their reading is not looked at.\n");
        }
        TemporaryFolder folder;
        const std::string path = folder.path + "/configuration.json";
        int pipeEnds[2] = {-1, -1};
        ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        for (const Kind kind : {Kind::ordinary, Kind::independentChannels}) {
            const ViSession vi = qvtest::openSession(kind);
            const char* channel = kind == Kind::ordinary ? "0" : "SimB/0";
            const ViStatus refused = qvAmpora_ConfigureVoltageLevel(vi, channel, 1000.0);
            ASSERT_LT(refused, 0);
            char text[1024] = "";
            EXPECT_EQ(qvAmpora_error_message(vi, refused, text), 0);
            if (kind == Kind::independentChannels) {
                EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << qvtest::errorOf(vi);
                EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << qvtest::errorOf(vi);
                EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(vi, path.c_str()), 0) << qvtest::errorOf(vi);
                const std::string ownEnd = "/proc/self/fd/" + std::to_string(pipeEnds[1]);
                EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, ownEnd.c_str()), 0) << qvtest::errorOf(vi);
                char first = 0;
                EXPECT_EQ(read(pipeEnds[0], &first, 1), 1) << "the export through the pipe wrote nothing";
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
        close(pipeEnds[0]);
        close(pipeEnds[1]);

        const size_t count = std::min(gOpeningCount.load(), kMostOpenings);
        ASSERT_LT(gOpeningCount.load(), kMostOpenings) << "more openings than the record holds";
        for (size_t i = 0; i < count; ++i) {
            const Opening& o = gOpenings[i];
            EXPECT_TRUE(o.askedCloseOnExec) << o.library << ": " << o.call << " of " << o.path
                                            << " does not ask for close-on-exec";
            EXPECT_NE(o.descriptorClosesOnExec, 0)
                << o.library << ": " << o.call << " of " << o.path << " gave a descriptor kept across exec";
        }
        const std::string exported = folder.path + "/";
        const struct {
            const char* what;
            std::function<bool(const Opening&)> is;
            bool needsTexts;
        } places[] = {
            {"the share folder's name file",
             [](const Opening& o) { return beginsWith(o.call, "fopen") && endsWith(o.path, "/share.dir"); }, false},
            {"the real-time flag",
             [](const Opening& o) {
                 return beginsWith(o.call, "fopen") && std::string(o.path) == "/sys/kernel/realtime";
             },
             false},
            {"an explanation file",
             [](const Opening& o) {
                 return beginsWith(o.call, "fopen") && beginsWith(o.path, "/usr/local/velmora/share/");
             },
             true},
            {"the highest process number, for the clean-up of temporaries",
             [](const Opening& o) { return std::string(o.path) == "/proc/sys/kernel/pid_max"; }, false},
            {"the exported file's new text, duplicated to learn what its close reports",
             [&](const Opening& o) { return std::string(o.call) == "fcntl" && beginsWith(o.path, exported); },
             false},
            {"the program's own descriptor an export writes through",
             [](const Opening& o) { return std::string(o.call) == "fcntl" && beginsWith(o.path, "pipe:"); }, false},
            {"the imported file",
             [&](const Opening& o) { return beginsWith(o.call, "open") && std::string(o.path) == path; }, false},
            {"the system configuration's inventory file",
             [](const Opening& o) {
                 return std::string(o.library) == "libqvsysapi.so" && beginsWith(o.call, "fopen") &&
                        endsWith(o.path, "/qvsysapi-inventory.txt");
             },
             false},
        };
        for (const auto& place : places) {
            if (place.needsTexts && !texts) {
                continue;
            }
            bool seen = false;
            for (size_t i = 0; i < count && !seen; ++i) {
                seen = place.is(gOpenings[i]);
            }
            EXPECT_TRUE(seen) << "the driver opened no file as " << place.what;
        }
    });
}

}  // namespace
