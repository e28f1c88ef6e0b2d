/* A table of answers set by the tests; without answers nothing is relocated. */
#include "relocations/relocations.h"

#include <pthread.h>
#include <string.h>

/* Answers directory lookups from a fixed table that the test hooks fill, and logs the name each
   lookup asks for. A lookup logs itself first, then takes the first answer whose name matches
   exactly. One mutex guards the table, the log and both counts, so threads may mix lookups and
   hooks. */
enum { kMaxAnswers = 32, kMaxText = 1024, kMaxCalls = 64 };

struct Answer {
    char name[64];
    int result;
    char path[kMaxText];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct Answer answers[kMaxAnswers];
static int answerCount;
static char calledNames[kMaxCalls][64];
static int callCount;

static void copyText(char* destination, size_t size, const char* text) {
    /* strncpy adds no terminator when the text fills the space, hence the explicit one. */
    strncpy(destination, text, size - 1);
    destination[size - 1] = '\0';
}

int get_relocated_dir(const char* name, char* buffer, int size) {
    int result = 0;
    pthread_mutex_lock(&lock);
    if (callCount < kMaxCalls) {
        copyText(calledNames[callCount], sizeof calledNames[0], name != NULL ? name : "");
    }
    /* Goes on past kMaxCalls: a 65th call is counted, but its name is not kept. */
    ++callCount;
    for (int i = 0; name != NULL && i < answerCount; ++i) {
        if (strcmp(answers[i].name, name) != 0) {
            continue;
        }
        result = answers[i].result;
        if (result > 0 && buffer != NULL && size > 0) {
            /* Counts the terminator: "/opt" gives 5, so a size of 4 receives the four characters
               and no NUL. */
            size_t length = strlen(answers[i].path) + 1;
            memcpy(buffer, answers[i].path, length < (size_t)size ? length : (size_t)size);
        }
        break;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int qvrelocations_standin_Set(const char* name, int result, const char* path) {
    if (name == NULL) {
        return -1;
    }
    pthread_mutex_lock(&lock);
    int slot = 0;
    while (slot < answerCount && strcmp(answers[slot].name, name) != 0) {
        ++slot;
    }
    /* True only if no entry matched, so a full table still lets a known name change its answer. */
    if (slot == kMaxAnswers) {
        pthread_mutex_unlock(&lock);
        return -1;
    }
    copyText(answers[slot].name, sizeof answers[slot].name, name);
    answers[slot].result = result;
    copyText(answers[slot].path, sizeof answers[slot].path, path != NULL ? path : "");
    if (slot == answerCount) {
        ++answerCount;
    }
    pthread_mutex_unlock(&lock);
    return 0;
}

void qvrelocations_standin_Reset(void) {
    pthread_mutex_lock(&lock);
    /* The old entries stay in memory, out of reach because lookups stop at the count. */
    answerCount = 0;
    callCount = 0;
    pthread_mutex_unlock(&lock);
}

int qvrelocations_standin_CallCount(void) {
    pthread_mutex_lock(&lock);
    int count = callCount;
    pthread_mutex_unlock(&lock);
    return count;
}

const char* qvrelocations_standin_CalledName(int index) {
    pthread_mutex_lock(&lock);
    /* Points into static storage, so it outlives the lock, until a call after a reset reuses the
       slot. */
    const char* name = index >= 0 && index < callCount && index < kMaxCalls ? calledNames[index] : NULL;
    pthread_mutex_unlock(&lock);
    return name;
}
