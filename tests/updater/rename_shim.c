/* A test library loaded with LD_PRELOAD into the updater: it counts the process's renames
 * (rename, renameat, renameat2) and, at the chosen one, stands in for a crash or a failing disk.
 *
 *   PEXILO_RENAME_KILL=N        SIGKILL just before the Nth rename
 *   PEXILO_RENAME_KILL_AFTER=N  SIGKILL just after the Nth rename
 *   PEXILO_RENAME_FAIL=N[,M..]  those renames fail with EIO (nothing is renamed)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int renames;

static long Setting(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? strtol(value, NULL, 10) : 0;
}

static int Listed(const char* name, int number) {
    const char* value = getenv(name);
    while (value != NULL && *value != '\0') {
        char* end = NULL;
        if (strtol(value, &end, 10) == number) return 1;
        value = *end == ',' ? end + 1 : NULL;
    }
    return 0;
}

/* -1 with errno set when this rename is to fail; 0 to go on. */
static int Before(int number) {
    if (Setting("PEXILO_RENAME_KILL") == number) kill(getpid(), SIGKILL);
    if (Listed("PEXILO_RENAME_FAIL", number)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

static int After(int number, int result) {
    if (Setting("PEXILO_RENAME_KILL_AFTER") == number) kill(getpid(), SIGKILL);
    return result;
}

int rename(const char* from, const char* to) {
    const int number = atomic_fetch_add(&renames, 1) + 1;
    if (Before(number) != 0) return -1;
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return After(number, real(from, to));
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    const int number = atomic_fetch_add(&renames, 1) + 1;
    if (Before(number) != 0) return -1;
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return After(number, real(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    const int number = atomic_fetch_add(&renames, 1) + 1;
    if (Before(number) != 0) return -1;
    int (*real)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return After(number, real(fromDir, from, toDir, to, flags));
}
