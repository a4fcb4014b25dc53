#include "scheme/ElementClasses.h"

// The frame's decor elements (picture, animation, shape, label, button) come with the frame.
void AppendDecorClasses(std::vector<ElementClass> &) {}
