// A private type named as one in RuntimeTest.cpp, in a file of its own: the
// runtime must keep the two apart.

#include <string>

#include "runtime/Runtime.h"

namespace {

struct PrivateSlot {
    std::string text = "other file";
};

}  // namespace

std::string otherFilesPrivateSlotText(rt::Runtime& runtime) { return runtime.shared<PrivateSlot>()->text; }
