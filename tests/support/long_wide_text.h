// A wide text of 'a' characters, gigabytes long, that costs next to no memory: for the limits of
// texts whose length runs past 32 bits.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace qvtest {

// A wide text of 'a' characters and its terminator, gigabytes long, made of one small
// block mapped again and again, so that only the last page is memory of its own.
class LongWideText {
  public:
    explicit LongWideText(size_t length) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = (length + 1) * sizeof(wchar_t);
        size_ = (bytes + page - 1) / page * page;
        void* base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) {
            return;
        }
        base_ = static_cast<char*>(base);
        const size_t lastPage = (bytes - 1) / page * page;
        size_t own = lastPage;  // start of the memory the text owns outright
        if (!mapRepeatedBlock(lastPage)) {
            // Without shared memory the whole text is plain memory, filled the long way.
            own = 0;
        }
        if (mmap(base_ + own, size_ - own, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) == MAP_FAILED) {
            return;
        }
        std::wmemset(reinterpret_cast<wchar_t*>(base_ + own), L'a', (size_ - own) / sizeof(wchar_t));
        text()[length] = L'\0';
        ready_ = true;
    }
    ~LongWideText() {
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
    }
    LongWideText(const LongWideText&) = delete;
    LongWideText& operator=(const LongWideText&) = delete;

    bool ready() const { return ready_; }
    wchar_t* text() const { return reinterpret_cast<wchar_t*>(base_); }
    // Ends the text one character earlier; the end lies in the text's own last page.
    void shorten(size_t length) { text()[length] = L'\0'; }

  private:
    // Maps one block of 'a' characters over [0, end) again and again.
    bool mapRepeatedBlock(size_t end) {
        constexpr size_t kChunk = size_t{1} << 20;
        const int fd = memfd_create("long-wide-text", 0);
        if (fd < 0) {
            return false;
        }
        bool mapped = ftruncate(fd, kChunk) == 0;
        void* chunk = mapped ? mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        mapped = chunk != MAP_FAILED;
        if (mapped) {
            std::wmemset(static_cast<wchar_t*>(chunk), L'a', kChunk / sizeof(wchar_t));
            munmap(chunk, kChunk);
        }
        for (size_t at = 0; mapped && at < end; at += kChunk) {
            const size_t n = end - at < kChunk ? end - at : kChunk;
            mapped =
                mmap(base_ + at, n, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
        }
        close(fd);
        return mapped;
    }

    char* base_ = nullptr;
    size_t size_ = 0;
    bool ready_ = false;
};

// Memory the system can still hand out without swapping, from /proc/meminfo; 0 when
// unknown.
inline uint64_t availableMemory() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) {
        return 0;
    }
    char line[128];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(file);
    return static_cast<uint64_t>(kib) * 1024;
}

}  // namespace qvtest
