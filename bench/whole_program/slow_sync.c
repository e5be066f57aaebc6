/* A disk whose syncs are slow, for quit_time.py: every fsync and fdatasync
 * of the process it is preloaded into waits SLOW_SYNC_MS milliseconds first
 * (a busy laptop disk takes 0.3 to 1 s), and is counted on standard error
 * as "SYNC <call> <path>". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void slow(const char *what, int fd)
{
    char path[512] = "", link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0)
        path[n] = 0;
    fprintf(stderr, "SYNC %s %s\n", what, path);
    const char *ms = getenv("SLOW_SYNC_MS");
    if (ms != NULL) {
        long v = atol(ms);
        struct timespec d = {v / 1000, (v % 1000) * 1000000L};
        nanosleep(&d, NULL);
    }
}

int fsync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slow("fsync", fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slow("fdatasync", fd);
    return real(fd);
}
