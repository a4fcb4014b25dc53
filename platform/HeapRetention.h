#pragma once

// Keeps freed heap memory in the process while a long output runs. Writing a report page
// after page allocates and frees large buffers each time; the C library would hand that
// memory back to the system and map it again for every page, which costs more than the
// drawing. Within the scope it is kept (at most a few hundred MB, reused page after
// page); when the scope ends the usual thresholds come back and what is free is returned.
class HeapRetention {
public:
    HeapRetention();
    ~HeapRetention();
    HeapRetention(const HeapRetention &) = delete;
    HeapRetention &operator=(const HeapRetention &) = delete;
};
