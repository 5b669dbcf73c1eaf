// Screen capture of the X server's screen: the displays are the RandR
// outputs (identified as the display server names them), the frames are
// read from the root window with the MIT shared-memory extension, or with a
// plain image request where the extension is missing.
#include "platform/linux/LinuxBackends.h"
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "platform/CaptureService.h"
#include "platform/CaptureStreamBase.h"

// Last: the X headers define macros that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

namespace {

std::mutex& errorMutex() {
    static std::mutex mutex;
    return mutex;
}
std::atomic<int> gCaptureErrors{0};
int countCaptureError(::Display*, XErrorEvent*) {
    ++gCaptureErrors;
    return 0;
}

// Runs X calls with errors counted instead of ending the process.
template <class Calls>
bool checked(::Display* display, Calls&& calls) {
    std::lock_guard lock(errorMutex());
    XSync(display, False);
    gCaptureErrors = 0;
    auto previous = XSetErrorHandler(countCaptureError);
    calls();
    XSync(display, False);
    XSetErrorHandler(previous);
    return gCaptureErrors == 0;
}

struct RootRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class X11Connection {
public:
    static std::shared_ptr<X11Connection> open() {
        ::Display* display = XOpenDisplay(nullptr);
        if (!display) return nullptr;
        return std::make_shared<X11Connection>(display);
    }
    explicit X11Connection(::Display* display) : display_(display) {
        root_ = DefaultRootWindow(display_);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        hasShm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) && std::getenv("STEREOVANE_NO_XSHM") == nullptr;
        int event = 0, error = 0;
        hasRandr_ = XRRQueryExtension(display_, &event, &error);
    }
    ~X11Connection() { XCloseDisplay(display_); }

    std::mutex mutex;
    ::Display* display() const { return display_; }
    ::Window root() const { return root_; }
    bool hasShm() const { return hasShm_; }

    // The active outputs with their root-space rectangles, the primary first.
    std::vector<std::pair<DisplayID, RootRect>> outputsLocked() {
        std::vector<std::pair<DisplayID, RootRect>> result;
        if (hasRandr_) {
            if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_)) {
                const RROutput primary = XRRGetOutputPrimary(display_, root_);
                for (int i = 0; i < resources->noutput; ++i) {
                    XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
                    if (!info) continue;
                    if (info->connection == RR_Connected && info->crtc) {
                        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc)) {
                            if (crtc->width > 0 && crtc->height > 0) {
                                std::pair<DisplayID, RootRect> entry{
                                    static_cast<DisplayID>(resources->outputs[i]),
                                    {crtc->x, crtc->y, int(crtc->width), int(crtc->height)}};
                                if (resources->outputs[i] == primary) {
                                    result.insert(result.begin(), entry);
                                } else {
                                    result.push_back(entry);
                                }
                            }
                            XRRFreeCrtcInfo(crtc);
                        }
                    }
                    XRRFreeOutputInfo(info);
                }
                XRRFreeScreenResources(resources);
            }
        }
        if (result.empty()) {
            // No RandR: the whole screen is the one display.
            XWindowAttributes attributes{};
            XGetWindowAttributes(display_, root_, &attributes);
            result.push_back({static_cast<DisplayID>(root_), {0, 0, attributes.width, attributes.height}});
        }
        return result;
    }

    std::optional<RootRect> outputRectLocked(DisplayID id) {
        for (const auto& [outputID, rect] : outputsLocked())
            if (outputID == id) return rect;
        return std::nullopt;
    }

private:
    ::Display* display_;
    ::Window root_;
    bool hasShm_ = false;
    bool hasRandr_ = false;
};

// Reads the screen for one stream into a shared-memory image kept between frames.
class X11Grabber {
public:
    explicit X11Grabber(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
    ~X11Grabber() {
        std::lock_guard lock(connection_->mutex);
        releaseImageLocked();
    }

    std::optional<CaptureError> draw(cv::Mat& target, const CaptureContentFilter& filter) {
        std::lock_guard lock(connection_->mutex);
        auto rect = connection_->outputRectLocked(filter.display.displayID);
        if (!rect) return CaptureError{-3815, "The display is no longer available."};
        cv::Mat source;
        if (!grabLocked(*rect, source)) return CaptureError{-3805, "The screen could not be read."};
        if (source.size() == target.size()) {
            source.copyTo(target);
        } else {
            cv::resize(source, target, target.size(), 0, 0, cv::INTER_LINEAR);
        }
        // The server leaves the fourth byte undefined; frames are opaque.
        cv::bitwise_or(target, cv::Scalar(0, 0, 0, 255), target);
        return std::nullopt;
    }

private:
    bool grabLocked(const RootRect& rect, cv::Mat& out) {
        ::Display* display = connection_->display();
        if (connection_->hasShm()) {
            if (!image_ || image_->width != rect.width || image_->height != rect.height) {
                releaseImageLocked();
                if (!makeShmImageLocked(rect.width, rect.height)) return false;
            }
            bool ok = false;
            const bool clean = checked(display, [&] {
                ok = XShmGetImage(display, connection_->root(), image_, rect.x, rect.y, AllPlanes);
            });
            if (!ok || !clean || image_->bits_per_pixel != 32) return false;
            out = cv::Mat(rect.height, rect.width, CV_8UC4, image_->data, image_->bytes_per_line);
            return true;
        }
        XImage* image = nullptr;
        checked(display, [&] {
            image = XGetImage(display, connection_->root(), rect.x, rect.y, unsigned(rect.width),
                              unsigned(rect.height), AllPlanes, ZPixmap);
        });
        if (!image) return false;
        bool ok = image->bits_per_pixel == 32;
        if (ok) cv::Mat(rect.height, rect.width, CV_8UC4, image->data, image->bytes_per_line).copyTo(out);
        XDestroyImage(image);
        return ok;
    }

    bool makeShmImageLocked(int width, int height) {
        ::Display* display = connection_->display();
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, nullptr, &shm_, unsigned(width), unsigned(height));
        if (!image_) return false;
        shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        bool attached = false;
        checked(display, [&] { attached = XShmAttach(display, &shm_); });
        // Marked for removal now: it goes when both sides have detached.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        return true;
    }

    void releaseImageLocked() {
        if (!image_) return;
        ::Display* display = connection_->display();
        checked(display, [&] { XShmDetach(display, &shm_); });
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    std::shared_ptr<X11Connection> connection_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
};

class CaptureServiceX11 final : public CaptureService {
public:
    void shareableContent(bool, bool onScreenWindowsOnly,
                          std::function<void(ShareableContentResult)> completion) override {
        ShareableContentResult result = CaptureError{-3801, "No X display could be opened."};
        if (auto connection = connection_()) {
            std::lock_guard lock(connection->mutex);
            ShareableContent content;
            auto outputs = connection->outputsLocked();
            const RootRect main = outputs.front().second;
            for (const auto& [id, rect] : outputs) {
                content.displays.push_back({id, std::uint32_t(rect.width), std::uint32_t(rect.height),
                                            {double(rect.x - main.x), double(rect.y - main.y), double(rect.width),
                                             double(rect.height)}});
            }
            ::Window rootReturn = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            ::Display* display = connection->display();
            checked(display, [&] { XQueryTree(display, connection->root(), &rootReturn, &parent, &children, &count); });
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                bool viewable = false;
                checked(display, [&] {
                    viewable = XGetWindowAttributes(display, children[i], &attributes) &&
                               attributes.map_state == IsViewable;
                });
                if (onScreenWindowsOnly && !viewable) continue;
                CaptureWindow window;
                window.windowID = static_cast<std::uint32_t>(children[i]);
                char* name = nullptr;
                if (XFetchName(display, children[i], &name) && name) {
                    window.title = name;
                    XFree(name);
                }
                content.windows.push_back(window);
            }
            if (children) XFree(children);
            result = std::move(content);
        }
        rt::Runtime::current().main().async(
            [completion = std::move(completion), result = std::move(result)] { completion(result); });
    }

    std::unique_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                              const CaptureStreamConfiguration& configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override {
        auto connection = connection_();
        if (!connection) return nullptr;
        auto grabber = std::make_shared<X11Grabber>(std::move(connection));
        CaptureStreamBackend backend;
        backend.draw = [grabber](cv::Mat& target, const CaptureContentFilter& f, std::uint64_t) {
            return grabber->draw(target, f);
        };
        return std::make_unique<CaptureStreamBase>(filter, configuration, std::move(delegate), std::move(backend));
    }

private:
    std::shared_ptr<X11Connection> connection_() {
        std::lock_guard lock(mutex_);
        if (!connection) connection = X11Connection::open();
        return connection;
    }
    std::mutex mutex_;
    std::shared_ptr<X11Connection> connection;
};

}  // namespace

std::shared_ptr<CaptureService> makeCaptureServiceX11() { return std::make_shared<CaptureServiceX11>(); }

}  // namespace platform
