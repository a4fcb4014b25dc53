// Preloaded into the ThreadSanitizer tests only (built plain).
//
// After each dlopen and dlclose, loaded or failed, the sanitizer lists every module of the
// process again (a mapping and an unmapping for each, costly with many threads). The
// Firebird engine and its client try names that do not exist (some eighty for ICU,
// "fbintl" before "fbintl.so") and open libraries that are loaded already, at every attach.
// Here only a dlopen that brings a new module goes through the sanitizer, which so still
// learns every module: a library already loaded and a name that does not load are opened
// with the C library's own dlopen, and so is every dlclose.
//
// The libraries not built with the sanitizer are left out of its checks by called_from_lib
// suppressions, which hold the address range a library had when it was first seen: the
// sanitizer never takes a range back, and stops the process when such a library is gone at
// its next scan. So nothing opened here is unloaded again, but the embedded engine: each end
// of the engine (fb_shutdown) leaves it refusing every attach until it is loaded anew. While
// it is unloaded its range is kept free, and it is loaded again at the same address.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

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

static int closePlain(void *h)
{
    if (ignoreBegin && ignoreEnd)
        ignoreBegin();
    int r = plainClose(h);
    if (ignoreBegin && ignoreEnd)
        ignoreEnd();
    return r;
}

struct Span {
    uintptr_t begin, end;
};

struct SpanQuery {
    const struct link_map *map;
    uintptr_t begin;
};

static int baseOfModule(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    struct SpanQuery *q = data;
    if (info->dlpi_addr != q->map->l_addr || strcmp(info->dlpi_name, q->map->l_name) != 0)
        return 0;
    uintptr_t lo = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lo)
            lo = info->dlpi_phdr[i].p_vaddr;
    q->begin = lo == UINTPTR_MAX ? 0 : (info->dlpi_addr + lo) & ~(uintptr_t)4095;
    return 1;
}

// Where the first loadable segment of a loaded module begins.
static uintptr_t baseOf(void *handle)
{
    struct SpanQuery q = {0};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &q.map) == 0 && q.map)
        dl_iterate_phdr(baseOfModule, &q);
    return q.begin;
}

// What the loader maps for a library file: its segments' length and their alignment.
static int mappingOf(const char *file, uintptr_t *length, uintptr_t *align)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ElfW(Ehdr) eh;
    int ok = pread(fd, &eh, sizeof eh, 0) == (ssize_t)sizeof eh && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0
             && eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(ElfW(Phdr));
    uintptr_t lo = UINTPTR_MAX, hi = 0, al = 4096;
    for (int i = 0; ok && i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        if (pread(fd, &ph, sizeof ph, eh.e_phoff + i * sizeof ph) != (ssize_t)sizeof ph) {
            ok = 0;
            break;
        }
        if (ph.p_type != PT_LOAD)
            continue;
        if ((ph.p_vaddr & ~(uintptr_t)4095) < lo)
            lo = ph.p_vaddr & ~(uintptr_t)4095;
        if (ph.p_vaddr + ph.p_memsz > hi)
            hi = ph.p_vaddr + ph.p_memsz;
        if (ph.p_align > al)
            al = ph.p_align;
    }
    close(fd);
    if (!ok || lo >= hi || (al & (al - 1)))
        return 0;
    *length = ((hi + 4095) & ~(uintptr_t)4095) - lo;
    *align = al;
    return 1;
}

static int hold(uintptr_t begin, uintptr_t length)
{
    void *r = mmap((void *)begin, length, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (r == MAP_FAILED)
        return 0;
    if (r != (void *)begin) {  // a kernel before 4.17 takes the address as a hint only
        munmap(r, length);
        return 0;
    }
    return 1;
}

static int isEngine(const char *file)
{
    const char *name = strrchr(file, '/');
    return strcmp(name ? name + 1 : file, "libEngine12.so") == 0;
}

// The engine's slot is a free gap, held by us but while the engine loads, with room for the
// loader's and the kernel's alignments: the kernel puts the engine in it, at the same place
// each time, as every higher gap that fits is held meanwhile. (A mapping another thread
// makes while the engine loads may take part of it: if the engine then cannot land where
// it was, the process stops with a message.)
// Set once (under engineLock): slot, mapLength, enginePath, engineKnown; engineBase at the
// first load.
static pthread_mutex_t engineLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static struct Span slot;
static uintptr_t mapLength, engineBase;
static char *enginePath;
static int engineKnown, slotHeld, engineLoading;

static int makeSlot(const char *file)
{
    uintptr_t align;
    if (!mappingOf(file, &mapLength, &align))
        return 0;
    const uintptr_t huge = 2 << 20;  // the kernel may align a mapping this long to a huge page
    if (align < huge)
        align = huge;
    const uintptr_t gap = mapLength + 2 * align;
    void *r = mmap(NULL, gap + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED)
        return 0;
    uintptr_t begin = ((uintptr_t)r + align - 1) & ~(align - 1);
    if (begin > (uintptr_t)r)
        munmap(r, begin - (uintptr_t)r);
    if ((uintptr_t)r + gap + align > begin + gap)
        munmap((void *)(begin + gap), (uintptr_t)r + gap + align - (begin + gap));
    slot.begin = begin;
    slot.end = begin + gap;
    enginePath = strdup(file);
    return enginePath != NULL;
}

// Holds the slot but the engine's own range, each side if nothing took it meanwhile.
static int heldBelow, heldAbove;
static void holdAround(uintptr_t base)
{
    heldBelow = base == slot.begin || hold(slot.begin, base - slot.begin);
    heldAbove = base + mapLength == slot.end || hold(base + mapLength, slot.end - base - mapLength);
}

// Holds every free gap above the slot that the engine would fit in (the kernel gives a new
// mapping the highest one), but the one under the main thread's stack, which it grows into
// and which lies above where the kernel places mappings. Returns how many it holds.
enum { kMaxHeld = 256 };
static int holdGapsAbove(uintptr_t from, struct Span *held)
{
    if (ignoreBegin && ignoreEnd)
        ignoreBegin();
    int n = 0;
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps) {
        char line[512];
        unsigned long begin, end;
        uintptr_t gapBegin = 0;
        while (n < kMaxHeld && fgets(line, sizeof line, maps)) {
            if (sscanf(line, "%lx-%lx", &begin, &end) != 2)
                continue;
            if (gapBegin >= from && begin > gapBegin && begin - gapBegin >= mapLength
                && !strstr(line, "[stack]") && hold(gapBegin, begin - gapBegin)) {
                held[n].begin = gapBegin;
                held[n++].end = begin;
            }
            gapBegin = end;
        }
        fclose(maps);
    }
    if (ignoreBegin && ignoreEnd)
        ignoreEnd();
    return n;
}

static void *openEngine(const char *file, int mode)
{
    pthread_mutex_lock(&engineLock);
    engineLoading = 1;
    if (!engineKnown) {
        if (makeSlot(file))
            __atomic_store_n(&engineKnown, 1, __ATOMIC_RELEASE);
        else
            fprintf(stderr, "tsan_dlopen: no slot for %s; a second load of it would leave the "
                            "sanitizer's suppression a range no longer its own\n", file);
    }
    void *probe = NULL;
    if (engineKnown) {
        static struct Span held[kMaxHeld];
        const int nHeld = holdGapsAbove(slot.end, held);
        // The slot as the first load had it, but for what another mapping took meanwhile.
        if (!engineBase) {
            munmap((void *)slot.begin, slot.end - slot.begin);
        } else {
            if (__atomic_exchange_n(&slotHeld, 0, __ATOMIC_ACQ_REL))
                munmap((void *)engineBase, mapLength);
            if (heldBelow && engineBase > slot.begin)
                munmap((void *)slot.begin, engineBase - slot.begin);
            if (heldAbove && engineBase + mapLength < slot.end)
                munmap((void *)(engineBase + mapLength), slot.end - engineBase - mapLength);
        }
        probe = openPlain(file, mode);
        for (int i = 0; i < nHeld; ++i)
            munmap((void *)held[i].begin, held[i].end - held[i].begin);
        if (probe) {
            const uintptr_t base = baseOf(probe);
            const int landed = engineBase ? base == engineBase : base >= slot.begin && base + mapLength <= slot.end;
            if (!landed) {
                fprintf(stderr, "tsan_dlopen: %s was loaded at %#lx, not at %#lx where the sanitizer's "
                                "suppression holds its range\n",
                        file, (unsigned long)base, (unsigned long)(engineBase ? engineBase : slot.begin));
                abort();
            }
            engineBase = base;
            holdAround(base);
        } else if (engineBase) {  // as it was: the engine is not loaded
            holdAround(engineBase);
            if (hold(engineBase, mapLength))
                __atomic_store_n(&slotHeld, 1, __ATOMIC_RELEASE);
        } else {
            hold(slot.begin, slot.end - slot.begin);
        }
    } else {
        probe = openPlain(file, mode);
    }
    void *h = NULL;
    if (probe) {
        // Opened here first with the caller's mode (so RTLD_NOW still refuses what it
        // would), then by the sanitizer's dlopen, which finds it loaded and learns it.
        h = next(file, mode);
        closePlain(probe);
    }
    engineLoading = 0;
    pthread_mutex_unlock(&engineLock);
    return h;
}

void *dlopen(const char *file, int mode)
{
    pthread_once(&once, resolve);
    if (!file || (mode & RTLD_NOLOAD))
        return openPlain(file, mode);
    const int engineFile = isEngine(file);
    if (!engineFile)
        mode |= RTLD_NODELETE;
    void *loaded = openPlain(file, RTLD_LAZY | RTLD_NOLOAD);
    if (loaded) {
        void *h = openPlain(file, mode);
        closePlain(loaded);
        return h;
    }
    if (engineFile)
        return openEngine(file, mode);
    void *probe = openPlain(file, mode);
    if (!probe)
        return NULL;
    void *h = next(file, mode);
    closePlain(probe);
    return h;
}

int dlclose(void *handle)
{
    pthread_once(&once, resolve);
    int r = closePlain(handle);
    // Only tried: a dlclose may come from a destructor inside the loader's lock, or from a
    // load of the engine under way, which keeps its range free itself.
    if (__atomic_load_n(&engineKnown, __ATOMIC_ACQUIRE)
        && !__atomic_load_n(&slotHeld, __ATOMIC_ACQUIRE)
        && pthread_mutex_trylock(&engineLock) == 0) {
        if (!engineLoading) {
            void *still = openPlain(enginePath, RTLD_LAZY | RTLD_NOLOAD);
            if (still)
                closePlain(still);
            else if (hold(engineBase, mapLength))
                __atomic_store_n(&slotHeld, 1, __ATOMIC_RELEASE);
        }
        pthread_mutex_unlock(&engineLock);
    }
    return r;
}
