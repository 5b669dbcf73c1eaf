#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

// One argument of a kernel: an image (read through a sampler) or a number.
using KernelArgument = std::variant<cv::Mat, double>;

// An image kernel of the depth conversion, found by its function name in the
// program's kernel library. The kernels run on the CPU: applying one computes
// its output at once over the given extent (the size of its first image).
class CIKernel {
public:
    using Function = std::function<cv::Mat(const cv::Size& extent, const std::vector<KernelArgument>& arguments)>;

    // The kernel of that name; a name the library does not hold stops the
    // program, as a kernel missing from the library is a broken build.
    explicit CIKernel(const std::string& functionName);

    // Nothing when a name is not in the library.
    static std::optional<Function> lookup(const std::string& functionName);

    const std::string& functionName() const { return functionName_; }
    cv::Mat apply(const cv::Size& extent, const std::vector<KernelArgument>& arguments) const;

private:
    std::string functionName_;
    Function function_;
};
