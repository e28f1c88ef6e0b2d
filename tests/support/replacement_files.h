// What tests of file replacements share: a process that makes no unnamed files, as on a file
// system that cannot, and POSIX access control lists and extended attributes as the system keeps
// them.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "abi/file_replacement.h"

namespace qvtest {

// Makes every later openat() of this process that asks for an unnamed file (O_TMPFILE) fail with
// EOPNOTSUPP, as on a file system that cannot make one (vfat, many network and FUSE file
// systems); false where the process may not filter its calls.
inline bool refuseUnnamedFiles() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes every later call `call` of this process fail with `error`, as where the system lacks the
// call or a container's filter refuses it; false where the process may not filter its calls.
inline bool failCall(long call, int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The binary form of a POSIX access control list as its extended attribute holds it: a
// version, then entries of a tag, rights and an id, in the order of their tags.
inline std::string accessControlList(std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::string list;
    const auto add = [&list](uint32_t value, size_t bytes) {
        for (size_t k = 0; k < bytes; ++k) {
            list += static_cast<char>((value >> (8 * k)) & 0xff);
        }
    };
    add(2, 4);
    for (const auto& e : entries) {
        add(e[0], 2);
        add(e[1], 2);
        add(e[2], 4);
    }
    return list;
}
inline constexpr uint32_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupEntry = 0x04, kMaskEntry = 0x10,
                          kOthersEntry = 0x20, kNoId = 0xffffffffu;

// An extended attribute of a path, or "(none)".
inline std::string attributeOf(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(size));
}

// A child that writes `text` to `path` with a ReplacingWriter (refusing itself unnamed files
// where asked) under this process's trace. It stops before it begins, with the trace's options
// set, so that the caller steps it through its system calls. Its number, or -1 where it could not
// be traced (nothing of it is left then).
inline pid_t startTracedWriter(const std::string& path, const std::string& text, bool withoutUnnamedFiles) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if ((withoutUnnamedFiles && !refuseUnnamedFiles()) ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(3);
        }
        raise(SIGSTOP);
        qvfile::ReplacingWriter writer;
        _exit(writer.open(path.c_str()) && writer.write(text.data(), text.size()) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        return -1;
    }
    return child;
}

}  // namespace qvtest
