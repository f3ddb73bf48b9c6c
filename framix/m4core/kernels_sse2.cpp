#include "framix/m4core/kernels.h"

namespace m4dec {

const Kernels& sse2_kernels() { return reference_kernels(); }

}  // namespace m4dec
