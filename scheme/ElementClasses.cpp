/*
 * Holds the table of element classes, built once, and finds a class in it by name or by palette
 * tag; the first match is returned, and null when none matches.
 */
#include "scheme/ElementClasses.h"

const std::vector<ElementClass> &ElementClasses()
{
    // Filled on the first call. Its entries, and the pointers the finders return into it, last
    // until the program exits.
    static const std::vector<ElementClass> classes = [] {
        std::vector<ElementClass> all;
        AppendDecorClasses(all);
        AppendWidgetClasses(all);
        return all;
    }();
    return classes;
}

const ElementClass *FindElementClass(const QString &className)
{
    for (const ElementClass &c : ElementClasses())
        if (c.ClassName == className)
            return &c;
    return nullptr;
}

const ElementClass *FindElementClassByTag(int paletteTag)
{
    for (const ElementClass &c : ElementClasses())
        if (c.PaletteTag == paletteTag)
            return &c;
    return nullptr;
}
