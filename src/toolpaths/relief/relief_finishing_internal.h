#pragma once
// Helpers shared by the relief finishing rasters; not part of the toolpath's
// public face.

namespace ormavex {

class ReliefToolpath;

/// The model top from which every finishing z is measured; TypeError before the
/// mesh bounds are loaded.
double relief_model_top(const ReliefToolpath& toolpath);

/// ValueError unless the row spacing is a finite non-zero number: no scan lines
/// can be laid out 0 apart.
void require_row_spacing(double stepover);

}  // namespace ormavex
