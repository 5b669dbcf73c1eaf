// Linked into every ThreadSanitizer test program. OpenCV's thread pool (TBB,
// built without ThreadSanitizer) hands work over in ways it cannot see, so
// there OpenCV runs on the calling thread, as the program does in that
// build. Programs that do not use OpenCV find no header and do nothing.
#if __has_include(<opencv2/core/utility.hpp>)
#include <opencv2/core/utility.hpp>

namespace {
const bool kOpenCVOnTheCallingThread = (cv::setNumThreads(0), true);
}
#endif
