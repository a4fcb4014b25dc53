// Built by scripts/tsan.sh with ThreadSanitizer, as a shared library (PLANTED_LIB) and as a
// program linking it: two threads fill one buffer through memset, in the program and in the
// library. The script's options must report both, as they would a race of our code made
// through any intercepted call.
#include <pthread.h>
#include <string.h>

static char buffer[64];

static void *fill(void *value)
{
    memset(buffer, (int)(long)value, sizeof buffer);
    return 0;
}

static int race(void)
{
    pthread_t a, b;
    pthread_create(&a, 0, fill, (void *)1);
    pthread_create(&b, 0, fill, (void *)2);
    pthread_join(a, 0);
    pthread_join(b, 0);
    return 0;
}

#ifdef PLANTED_LIB
int planted_race_in_library(void) { return race(); }
#else
int planted_race_in_library(void);
int main(int argc, char **argv)
{
    (void)argv;
    return argc > 1 ? planted_race_in_library() : race();
}
#endif
