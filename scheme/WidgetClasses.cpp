#include "scheme/ElementClasses.h"

// The nine live widgets come with the widget package.
void AppendWidgetClasses(std::vector<ElementClass> &) {}
