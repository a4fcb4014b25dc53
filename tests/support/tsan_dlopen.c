// Preloaded into the ThreadSanitizer tests only. After each dlopen and dlclose, loaded or
// failed, the sanitizer lists every module of the process again (a mapping and an unmapping
// for each, costly with many threads). The Firebird engine and its client try names that
// do not exist (some eighty for ICU, "fbintl" before "fbintl.so") and open libraries that
// are loaded already, at every attach. Here only a dlopen that brings a new module goes
// through the sanitizer, which so still learns every module: a library already loaded and
// a name that does not load are opened with the C library's own dlopen, and so is every
// dlclose (the sanitizer takes no module off its lists, a close tells it nothing).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>

typedef void *(*DlOpen)(const char *, int);
typedef int (*DlClose)(void *);
typedef void (*Ignore)(void);

static DlOpen next, plain;
static DlClose plainClose;
static Ignore ignoreBegin, ignoreEnd;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void resolve(void)
{
    next = (DlOpen)dlsym(RTLD_NEXT, "dlopen");
    void *libc = next("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    plain = libc ? (DlOpen)dlsym(libc, "dlopen") : next;
    plainClose = libc ? (DlClose)dlsym(libc, "dlclose") : (DlClose)dlsym(RTLD_NEXT, "dlclose");
    ignoreBegin = (Ignore)dlsym(RTLD_DEFAULT, "__tsan_ignore_thread_begin");
    ignoreEnd = (Ignore)dlsym(RTLD_DEFAULT, "__tsan_ignore_thread_end");
}

// As the sanitizer's own dlopen does: what the loader and the constructors it runs access
// is not checked (the loader's lock, which orders them, is not seen).
static void *openPlain(const char *file, int mode)
{
    if (ignoreBegin && ignoreEnd)
        ignoreBegin();
    void *h = plain(file, mode);
    if (ignoreBegin && ignoreEnd)
        ignoreEnd();
    return h;
}

void *dlopen(const char *file, int mode)
{
    pthread_once(&once, resolve);
    if (!file || (mode & RTLD_NOLOAD))
        return openPlain(file, mode);
    void *loaded = openPlain(file, RTLD_LAZY | RTLD_NOLOAD);
    if (loaded) {
        void *h = openPlain(file, mode);
        plainClose(loaded);
        return h;
    }
    // Opened here first with the caller's mode (so RTLD_NOW still refuses what it would),
    // then by the sanitizer's dlopen, which finds it loaded and learns it.
    void *probe = openPlain(file, mode);
    if (!probe)
        return NULL;
    void *h = next(file, mode);
    plainClose(probe);
    return h;
}

int dlclose(void *handle)
{
    pthread_once(&once, resolve);
    return plainClose(handle);
}
