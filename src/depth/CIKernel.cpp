/*
 * Maps short function names to the CPU kernel functions in a table built once on first use; the
 * constructor resolves its name through lookup, and apply passes the extent and arguments to the
 * stored function unchanged.
 */
#include "depth/CIKernel.h"

#include <map>

#include "depth/DepthKernels.h"
#include "depth/FatalError.h"

namespace {

// The kernel library: every kernel the filters load, by function name.
const std::map<std::string, CIKernel::Function>& library() {
    static const std::map<std::string, CIKernel::Function> kernels = {
        {"iE", depthkernels::monotonicDecrease},
        {"eTE", depthkernels::topExpand},
        {"eL", depthkernels::linesExpand},
        {"mixDepth", depthkernels::mixDepth},
        {"ratioDepth", depthkernels::ratioDepth},
        {"debugDepth", depthkernels::debugDepth},
        {"sIFD", depthkernels::shiftImageFromDepth},
    };
    return kernels;
}

}  // namespace

std::optional<CIKernel::Function> CIKernel::lookup(const std::string& functionName) {
    auto it = library().find(functionName);
    if (it == library().end()) return std::nullopt;
    return it->second;
}

CIKernel::CIKernel(const std::string& functionName) : functionName_(functionName) {
    auto function = lookup(functionName);
    // A name missing from the table goes to fatalError instead of leaving function_ empty.
    if (!function) fatalError("The kernel library has no function " + functionName);
    function_ = std::move(*function);
}

cv::Mat CIKernel::apply(const cv::Size& extent, const std::vector<KernelArgument>& arguments) const {
    return function_(extent, arguments);
}
