// Preloaded into the ThreadSanitizer tests only. The embedded Firebird engine looks for
// ICU by trying some eighty library names in turn, and the sanitizer's dlopen lists every
// loaded module after each try, failed or not: about three seconds for each process that
// opens a database. The names are tried here with the C library's own dlopen first; only
// the one that loads goes through the sanitizer, which so still learns every module.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

typedef void *(*DlOpen)(const char *, int);

void *dlopen(const char *file, int mode)
{
    static DlOpen next, plain;
    if (!next) {
        next = (DlOpen)dlsym(RTLD_NEXT, "dlopen");
        void *libc = next("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        plain = libc ? (DlOpen)dlsym(libc, "dlopen") : next;
    }
    if (file && strncmp(file, "libicu", 6) == 0 && !strchr(file, '/')) {
        void *probe = plain(file, RTLD_LAZY | RTLD_LOCAL);
        if (!probe)
            return NULL;
        void *h = next(file, mode);
        dlclose(probe);
        return h;
    }
    return next(file, mode);
}
