// The attribute names the image's overlay reads: the rows of its attribute-map tables, and
// what its passes over the setup structures ask of the attribute services.
#pragma once

#include <string>
#include <vector>

#include "sim/Boot.h"

namespace dmarsim {

// The attributes the structure's attribute-map rows name, in table order.
std::vector<std::string> AttributeMapRowNames(sim::Boot& boot, const EFI_GUID& structure);

// Every name a row of any attribute-map table gives, and every name the overlay passes
// over all the setup structures read (GetOptionData of each, whole), each once, sorted.
// The reads change the boot's state as reads do: for a boot whose report is made already.
std::vector<std::string> AttributesTheOverlayReads(sim::Boot& boot);

} // namespace dmarsim
