#include "plugin/curves.h"

#include "plugin/plugin.h"

void curves(Plugin*, std::vector<double>& current, std::vector<double>& reference) {
    // The plot core is not computed yet: no curves to show.
    current.clear();
    reference.clear();
}
