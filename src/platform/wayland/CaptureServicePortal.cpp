// Screen capture on Wayland: the desktop's ScreenCast portal asks the user
// (or honours the grant stored from an earlier answer) and hands over a
// PipeWire remote with one stream, the picked monitor; its frames arrive on
// PipeWire's thread only when the screen changes, and each is written once
// into a surface of the stream's pool and handed to the outputs.
#include "platform/wayland/WaylandBackends.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include "platform/CapturePermission.h"
#include "platform/CaptureService.h"
#include "platform/CaptureStreamBase.h"
#include "platform/DisplayServer.h"
#include "platform/wayland/PipeWireFrames.h"
#include "platform/wayland/PortalRequest.h"
#include "runtime/Runtime.h"
#include "runtime/UserDefaults.h"

namespace platform {

// An empty stored token counts as none, so nullopt is returned and no restore_token is sent.
std::optional<std::string> ScreenCastGrant::restoreToken() const {
    auto token = preferences_.string(kRestoreTokenKey);
    if (token && token->empty()) return std::nullopt;
    return token;
}

void ScreenCastGrant::setRestoreToken(const std::string& token) { preferences_.set(kRestoreTokenKey, rt::Value(token)); }

void ScreenCastGrant::forgetRestoreToken() { preferences_.remove(kRestoreTokenKey); }

namespace {

using Reason = CaptureDenial::Reason;

// The D-Bus interface that every portal call and property read in this file goes to.
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// Steps of the portal that need no answer from the user.
constexpr int kPortalStepTimeoutMilliseconds = 10000;
// Start may show the desktop's picker: the user is given this long to answer.
constexpr int kPickerTimeoutMilliseconds = 300000;
// The portal's source type and cursor mode bits.
constexpr uint kSourceMonitor = 1;
// kCursorHidden and kCursorEmbedded are tested against AvailableCursorModes in sessionCreated and
// sent back as the chosen cursor_mode.
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
// persist_mode: the grant lasts until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;
// The portal version from which a grant can be stored.
constexpr uint kPersistVersion = 4;

// The errors of a stream, in the codes the capture service's users know.
constexpr int kErrorUserDeclined = -3801;
// Failures before frames flow use this code. When PipeWire breaks or cannot be opened, the code is
// kErrorConnectionInterrupted; when the desktop ends the cast, it is kErrorUserStopped.
constexpr int kErrorFailedToStart = -3802;
constexpr int kErrorConnectionInterrupted = -3805;
constexpr int kErrorUserStopped = -3817;

// The message for a portal call that could not be made or failed; the raw D-Bus error text is
// appended.
std::string noPortal(const QString& error) {
    return "The desktop offers no screen-cast portal (org.freedesktop.portal.ScreenCast): " + error.toStdString();
}

// A cancelled dialog is the only path to the user-declined code, which PortalCast::fail then
// records as a declined reason. Timeouts and refusals name the step that failed, and every other
// kind reports the missing portal with the call's error.
CaptureError portalError(const PortalResponse& response, const char* step) {
    switch (response.kind) {
        case PortalResponse::Kind::cancelled:
            return {kErrorUserDeclined, "Screen capture was declined in the desktop's screen-sharing dialog."};
        case PortalResponse::Kind::timedOut:
            return {kErrorFailedToStart,
                    std::string("The desktop's screen-cast portal did not answer (") + step + ")."};
        case PortalResponse::Kind::refused:
            return {kErrorFailedToStart, std::string("The desktop's screen-cast portal refused to share the screen (") +
                                             step + ")."};
        case PortalResponse::Kind::callFailed:
        case PortalResponse::Kind::success:
            break;
    }
    return {kErrorFailedToStart, noPortal(response.error)};
}

// The packages that bring the screen-cast portal to the desktop named by
// $XDG_CURRENT_DESKTOP (a colon-separated list: the first known name
// counts), with the portal's front end when that is missing too.
std::string portalPackages(bool withFrontEnd) {
    struct Desktop {
        const char* name;
        const char* package;
    };
    // Several desktops share one backend package. A desktop that is not in this table gets the
    // generic hint below.
    static constexpr Desktop kDesktops[] = {
        {"GNOME", "xdg-desktop-portal-gnome"}, {"Unity", "xdg-desktop-portal-gnome"},
        {"KDE", "xdg-desktop-portal-kde"},     {"Hyprland", "xdg-desktop-portal-hyprland"},
        {"sway", "xdg-desktop-portal-wlr"},    {"wlroots", "xdg-desktop-portal-wlr"},
        {"river", "xdg-desktop-portal-wlr"},   {"Wayfire", "xdg-desktop-portal-wlr"},
        {"labwc", "xdg-desktop-portal-wlr"},
    };
    std::string backend;
    const QString current = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"));
    for (const QString& name : current.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const Desktop& desktop : kDesktops) {
            // Every listed name is checked, but backend is only set while it is empty, so the
            // first match wins. For example, in "A:B" where only B is in the table, B's package is
            // chosen. Matching ignores case.
            if (backend.empty() && name.compare(QLatin1String(desktop.name), Qt::CaseInsensitive) == 0)
                backend = desktop.package;
        }
    }
    if (backend.empty())
        backend = "the screen-cast portal of your desktop (xdg-desktop-portal-gnome, xdg-desktop-portal-kde or "
                  "xdg-desktop-portal-wlr)";
    // When the front end is missing too, its package is named before the backend's.
    return withFrontEnd ? "xdg-desktop-portal and " + backend : backend;
}

// The first stream's PipeWire node of a Start answer, 0 when none.
uint firstStreamNode(const QVariantMap& results) {
    const QVariant streams = results.value(QStringLiteral("streams"));
    // A Start answer without a streams entry, or with one not in marshalled D-Bus form, yields 0,
    // which started() treats as no screen shared.
    if (!streams.canConvert<QDBusArgument>()) return 0;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    uint node = 0;
    argument.beginArray();
    // Each entry is read through so the array is consumed up to endArray; only the first nonzero
    // id is kept.
    while (!argument.atEnd()) {
        uint id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!node) node = id;
    }
    argument.endArray();
    return node;
}

// Only the four formats offered in the EnumFormat are mapped. Any other leaves layout_ empty, and
// onProcess then drops every frame.
std::optional<PipeWirePixelLayout> layoutOf(uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx: return PipeWirePixelLayout::BGRx;
        case SPA_VIDEO_FORMAT_BGRA: return PipeWirePixelLayout::BGRA;
        case SPA_VIDEO_FORMAT_RGBx: return PipeWirePixelLayout::RGBx;
        case SPA_VIDEO_FORMAT_RGBA: return PipeWirePixelLayout::RGBA;
        default: return std::nullopt;
    }
}

// Where a stream's frames go: the outputs, the pool, the delegate. Used from
// the main thread and from PipeWire's; the delegate hears on the main queue,
// and once.
class FrameSink {
public:
    // The pool's argument is clamped to at least 1, so a queueDepth of 0 or less still gives 1.
    FrameSink(const CaptureContentFilter& filter, const CaptureStreamConfiguration& configuration,
              std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<ScreenCastGrant> grant, rt::Queue& main)
        : main_(main),
          grant_(std::move(grant)),
          pool_(std::make_shared<CaptureSurfacePool>(std::max(configuration.queueDepth, 1))),
          delegate_(std::move(delegate)),
          filter_(filter),
          configuration_(configuration) {}

    struct Output {
        std::weak_ptr<CaptureStreamOutput> output;
        // The queue is not owned; it comes from addStreamOutput and has to outlive the sink.
        rt::Queue* queue;
    };

    void addOutput(Output output) {
        std::lock_guard lock(mutex_);
        outputs_.push_back(std::move(output));
    }
    // While running_ is false, deliver drops frames and fail does nothing, so errors raised during
    // a stop never reach the delegate.
    void setRunning(bool running) {
        std::lock_guard lock(mutex_);
        running_ = running;
    }
    void setConfiguration(const CaptureStreamConfiguration& configuration) {
        std::lock_guard lock(mutex_);
        configuration_ = configuration;
    }
    void setFilter(const CaptureContentFilter& filter) {
        std::lock_guard lock(mutex_);
        filter_ = filter;
    }

    // One frame of the stream, on PipeWire's thread.
    void deliver(const std::uint8_t* data, int width, int height, int stride, PipeWirePixelLayout layout) {
        // The settings and outputs are copied under the lock, so a concurrent update takes effect
        // cleanly at the next frame rather than partway through this one.
        CaptureContentFilter filter;
        CaptureStreamConfiguration configuration;
        std::vector<Output> outputs;
        {
            std::lock_guard lock(mutex_);
            if (!running_ || failed_) return;
            filter = filter_;
            configuration = configuration_;
            outputs = outputs_;
        }
        // Without a size of its own the frame keeps the monitor's.
        cv::Size size = captureFrameSize(filter, configuration);
        // A zero width or height in the configuration keeps the monitor's own size. For example, a
        // configuration of 0x720 with a 2560x1440 monitor gives 2560x1440.
        if (configuration.width == 0 || configuration.height == 0) size = {width, height};
        auto surface = pool_->acquire(size.width, size.height);
        // When the pool gives no surface, the frame is dropped and counted in heldBack_ rather
        // than waited for.
        if (!surface) {
            std::lock_guard lock(mutex_);
            ++heldBack_;
            return;
        }
        convertPipeWireFrame(data, width, height, stride, layout, surface->pixels);
        auto pixelBuffer = std::make_shared<CapturePixelBuffer>();
        pixelBuffer->image = surface->pixels;
        pixelBuffer->surface = std::move(surface);
        CaptureSampleBuffer buffer;
        buffer.imageBuffer = std::move(pixelBuffer);
        buffer.sampleAttachments = captureFrameAttachments(CaptureFrameStatus::complete, filter, size);
        {
            std::lock_guard lock(mutex_);
            ++delivered_;
        }
        for (const auto& out : outputs) {
            // Each output gets the frame on its own queue and is held weakly, so an output
            // released before the task runs simply misses the frame.
            out.queue->async([weak = out.output, buffer] {
                if (auto output = weak.lock()) output->didOutputSampleBuffer(buffer, CaptureOutputType::screen);
            });
        }
    }

    // Ends the stream with the error: no frame goes out after it, and the
    // delegate hears of it once, on the main queue. A failure that is a
    // reason the capture cannot start (the user's refusal, PipeWire's) is
    // kept in the grant first, for the permission to tell. Any thread.
    void fail(CaptureError error, std::optional<Reason> reason = std::nullopt) {
        {
            std::lock_guard lock(mutex_);
            // Only the first failure while running counts; later ones, and any after stopCapture,
            // are dropped.
            if (failed_ || !running_) return;
            failed_ = true;
        }
        // The grant is updated before the delegate is told, so a delegate that asks the permission
        // already sees the new denial.
        main_.async([delegate = delegate_, grant = grant_, error = std::move(error), reason] {
            if (reason) grant->setFailure(CaptureDenial{*reason, error.localizedDescription, {}});
            if (auto d = delegate.lock()) d->didStopWithError(error);
        });
    }

private:
    rt::Queue& main_;
    std::shared_ptr<ScreenCastGrant> grant_;
    std::shared_ptr<CaptureSurfacePool> pool_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::mutex mutex_;
    CaptureContentFilter filter_;
    CaptureStreamConfiguration configuration_;
    std::vector<Output> outputs_;
    bool running_ = false;
    bool failed_ = false;
    int heldBack_ = 0;
    int delivered_ = 0;
};

// A PipeWire connection over the portal's remote and its one video stream,
// run by a thread loop of its own. Released from any thread but PipeWire's.
class PipeWireCapture {
public:
    // On failure this returns nullptr with error set. The partly built capture is destroyed, which
    // tears down whatever connect had made; in every path the descriptor is either closed or
    // handed to PipeWire.
    static std::unique_ptr<PipeWireCapture> open(int fd, uint node, std::shared_ptr<FrameSink> sink,
                                                 std::string& error) {
        std::unique_ptr<PipeWireCapture> capture(new PipeWireCapture(std::move(sink)));
        if (!capture->connect(fd, node, error)) return nullptr;
        return capture;
    }

    // Stream and core are destroyed under the loop lock, so no callback runs on them meanwhile.
    // The loop is stopped before the context and the loop itself are destroyed.
    ~PipeWireCapture() {
        if (loop_) {
            pw_thread_loop_lock(loop_);
            if (stream_) pw_stream_destroy(stream_);
            if (core_) pw_core_disconnect(core_);
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
        }
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
    }

private:
    explicit PipeWireCapture(std::shared_ptr<FrameSink> sink) : sink_(std::move(sink)) {}

    bool connect(int fd, uint node, std::string& error) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("stereovane-capture", nullptr);
        if (!loop_) {
            ::close(fd);
            error = "PipeWire: no thread loop";
            return false;
        }
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        // Before a core exists nothing has taken the descriptor, so these failure paths close it
        // themselves.
        if (!context_ || pw_thread_loop_start(loop_) < 0) {
            ::close(fd);
            error = "PipeWire: no context";
            return false;
        }
        // The loop thread is already running, so the core and stream are created under its lock.
        pw_thread_loop_lock(loop_);
        // The core takes the descriptor, also when it fails.
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
        if (!core_) {
            pw_thread_loop_unlock(loop_);
            error = "PipeWire: the portal's remote could not be connected";
            return false;
        }
        stream_ = pw_stream_new(core_, "stereovane-capture",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_) {
            pw_thread_loop_unlock(loop_);
            error = "PipeWire: no stream";
            return false;
        }
        // The event table is static because the listener keeps a pointer to it. The capture itself
        // is passed as the data that each callback casts back.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = onStateChanged;
            e.param_changed = onParamChanged;
            e.process = onProcess;
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // Offers any size from 1x1 to 16384x16384 and any rate up to 1000/1, preferring 1920x1080
        // at 60. The negotiated values arrive in onParamChanged.
        spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
        spa_fraction defaultRate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
        const spa_pod* params[1];
        // The enum choice counts its default, so 5 covers BGRx as the default plus the four
        // formats that layoutOf maps.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
        // AUTOCONNECT links the stream to the portal's node. MAP_BUFFERS has PipeWire map each
        // buffer, so onProcess can read plane.data directly.
        const int result = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(loop_);
        if (result < 0) {
            error = std::string("PipeWire: the stream could not connect: ") + spa_strerror(result);
            return false;
        }
        return true;
    }

    static void onStateChanged(void* data, pw_stream_state previous, pw_stream_state state, const char* message) {
        auto* self = static_cast<PipeWireCapture*>(data);
        // A stream error is also stored as pipeWireFailed, so the permission reports it until
        // request() clears it.
        if (state == PW_STREAM_STATE_ERROR) {
            self->sink_->fail({kErrorConnectionInterrupted,
                               std::string("The PipeWire screen stream failed: ") + (message ? message : "unknown")},
                              Reason::pipeWireFailed);
        } else if (state == PW_STREAM_STATE_UNCONNECTED && previous != PW_STREAM_STATE_UNCONNECTED) {
            // The desktop ended the cast (its "stop sharing"), or PipeWire went away.
            self->sink_->fail({kErrorUserStopped, "The desktop ended the screen cast."});
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireCapture*>(data);
        // Only a negotiated raw video format is taken; anything else leaves the previous layout
        // and size in place.
        if (!param || id != SPA_PARAM_Format) return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        // An unknown format empties layout_, after which frames are dropped until a known format
        // is negotiated.
        self->layout_ = layoutOf(info.format);
        self->width_ = int(info.size.width);
        self->height_ = int(info.size.height);
        // Buffers the process can map: shared memory, not DMA-BUF.
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1];
        // Restricts buffers to the MemFd and MemPtr data types.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(self->stream_, params, 1);
    }

    static void onProcess(void* data) {
        auto* self = static_cast<PipeWireCapture*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (!buffer) return;
        const spa_data& plane = buffer->buffer->datas[0];
        if (plane.data && plane.chunk && plane.chunk->size > 0 && self->layout_ && self->width_ > 0 &&
            self->height_ > 0) {
            // A stride of 0 in the chunk means tightly packed rows of 4 bytes per pixel; for
            // example, width 1920 gives 7680.
            const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : self->width_ * 4;
            // The last row needs only width*4 bytes, not a full stride. For example, offset 0,
            // stride 7680, height 1080 and width 1920 give 7680*1079 + 7680 = 8,294,400 bytes. The
            // sum is computed in 64 bits.
            const std::uint64_t needed = std::uint64_t(plane.chunk->offset) +
                                         std::uint64_t(stride) * std::uint64_t(self->height_ - 1) +
                                         std::uint64_t(self->width_) * 4;
            // A chunk that does not hold the whole frame is skipped, never read past.
            if (stride >= self->width_ * 4 && needed <= plane.maxsize) {
                self->sink_->deliver(static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset,
                                     self->width_, self->height_, stride, *self->layout_);
            }
        }
        // Every dequeued buffer is queued back, delivered or not, so PipeWire can fill it again.
        pw_stream_queue_buffer(self->stream_, buffer);
    }

    std::shared_ptr<FrameSink> sink_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // Written and read on PipeWire's thread only.
    std::optional<PipeWirePixelLayout> layout_;
    int width_ = 0;
    int height_ = 0;
};

// The portal's side of one capture: the session and its steps, on the main
// thread. Owned by the stream; its requests go with it.
class PortalCast : public std::enable_shared_from_this<PortalCast> {
public:
    PortalCast(std::shared_ptr<ScreenCastGrant> grant, std::shared_ptr<FrameSink> sink)
        : grant_(std::move(grant)), sink_(std::move(sink)), bus_(QDBusConnection::sessionBus()) {}

    ~PortalCast() {
        // PipeWire first, then the session that feeds it.
        pipewire_.reset();
        closePortalSession(bus_, session_);
    }

    // begin only sends CreateSession. Each answer starts the next step in turn: SelectSources,
    // Start, OpenPipeWireRemote, then the PipeWire connection.
    void begin() { createSession(); }

private:
    // Wraps a member step in a completion that holds the cast weakly, so an answer arriving after
    // the cast is gone is dropped.
    template <class Step>
    PortalRequest::Completion then(Step step) {
        std::weak_ptr<PortalCast> weak = weak_from_this();
        return [weak, step](const PortalResponse& response) {
            if (auto self = weak.lock()) (self.get()->*step)(response);
        };
    }

    void createSession() {
        // Each new session first forgets the previous attempt's token, so failOrAskAgain only
        // retries when this session actually sent one.
        usedToken_.reset();
        PortalRequest::start(bus_, kScreenCast, QStringLiteral("CreateSession"), {},
                             {{QStringLiteral("session_handle_token"), PortalRequest::newToken()}},
                             kPortalStepTimeoutMilliseconds, then(&PortalCast::sessionCreated), &context_);
    }

    void sessionCreated(const PortalResponse& response) {
        if (response.kind != PortalResponse::Kind::success) return fail(portalError(response, "CreateSession"));
        // The session handle goes into every later call and is closed by the destructor or by a
        // retry.
        session_ = response.results.value(QStringLiteral("session_handle")).toString();
        // Asks for exactly one monitor source.
        QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(kSourceMonitor)},
                            {QStringLiteral("multiple"), false}};
        // The cursor drawn into the frames where the portal offers it.
        const uint cursorModes = portalProperty(bus_, kScreenCast, QStringLiteral("AvailableCursorModes")).toUInt();
        // An embedded cursor is preferred and a hidden one comes next; if the portal offers
        // neither, no cursor_mode is sent.
        if (cursorModes & kCursorEmbedded)
            options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(kCursorEmbedded));
        else if (cursorModes & kCursorHidden)
            options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(kCursorHidden));
        // Below kPersistVersion, neither persist_mode nor a restore token is sent.
        if (portalProperty(bus_, kScreenCast, QStringLiteral("version")).toUInt() >= kPersistVersion) {
            options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
            // After one retry the stored token is not read again, so the second attempt goes
            // without it.
            if (!retriedWithoutToken_) usedToken_ = grant_->restoreToken();
            if (usedToken_) options.insert(QStringLiteral("restore_token"), QString::fromStdString(*usedToken_));
        }
        PortalRequest::start(bus_, kScreenCast, QStringLiteral("SelectSources"),
                             {QVariant::fromValue(QDBusObjectPath(session_))}, options,
                             kPortalStepTimeoutMilliseconds, then(&PortalCast::sourcesSelected), &context_);
    }

    void sourcesSelected(const PortalResponse& response) {
        // SelectSources and Start may refuse a stale token, so their failures go through
        // failOrAskAgain; a CreateSession failure ends the capture directly.
        if (response.kind != PortalResponse::Kind::success) return failOrAskAgain(response, "SelectSources");
        // Start gets the long picker timeout because it may wait on the user's choice.
        PortalRequest::start(bus_, kScreenCast, QStringLiteral("Start"),
                             {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {},
                             kPickerTimeoutMilliseconds, then(&PortalCast::started), &context_);
    }

    void started(const PortalResponse& response) {
        if (response.kind != PortalResponse::Kind::success) return failOrAskAgain(response, "Start");
        node_ = firstStreamNode(response.results);
        // A node of 0 means the answer listed no stream.
        if (!node_) return fail({kErrorFailedToStart, "The desktop's screen-cast portal shared no screen."});
        // A successful start clears any stored denial. A new token replaces the stored one, while
        // an answer without a token leaves the stored one as it was.
        grant_->setFailure(std::nullopt);
        const QString token = response.results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty()) grant_->setRestoreToken(token.toStdString());
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
        message.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap{}});
        // The watcher is a child of context_, so it goes away with the cast. The reply is only
        // handled while the cast is still alive.
        auto* watcher =
            new QDBusPendingCallWatcher(bus_.asyncCall(message, kPortalStepTimeoutMilliseconds), &context_);
        std::weak_ptr<PortalCast> weak = weak_from_this();
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [weak](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
            if (auto self = weak.lock()) self->remoteOpened(reply);
        });
    }

    void remoteOpened(const QDBusPendingReply<QDBusUnixFileDescriptor>& reply) {
        if (reply.isError() || !reply.value().isValid())
            return sink_->fail({kErrorFailedToStart, "The desktop's screen-cast portal gave no PipeWire remote: " +
                                                         reply.error().message().toStdString()},
                               Reason::pipeWireFailed);
        // The descriptor is duplicated because the reply's QDBusUnixFileDescriptor closes its own
        // copy when destroyed, while PipeWireCapture::open takes ownership of fd.
        const int fd = ::dup(reply.value().fileDescriptor());
        if (fd < 0)
            return sink_->fail({kErrorFailedToStart, "The PipeWire remote could not be taken over."},
                               Reason::pipeWireFailed);
        std::string error;
        pipewire_ = PipeWireCapture::open(fd, node_, sink_, error);
        // A PipeWire setup failure is stored as pipeWireFailed, so the permission reports it on
        // the next preflight.
        if (!pipewire_) sink_->fail({kErrorConnectionInterrupted, error}, Reason::pipeWireFailed);
    }

    // A stored grant the portal no longer honours is dropped and the user
    // asked again, once; anything else ends the capture.
    void failOrAskAgain(const PortalResponse& response, const char* step) {
        // Only a refusal of a request that carried a stored token leads to a retry, and only once
        // per cast. The token is forgotten, the old session is closed, and a new session is
        // created without the token.
        if (usedToken_ && response.kind == PortalResponse::Kind::refused && !retriedWithoutToken_) {
            grant_->forgetRestoreToken();
            retriedWithoutToken_ = true;
            closePortalSession(bus_, session_);
            session_.clear();
            return createSession();
        }
        fail(portalError(response, step));
    }

    // Only the user-declined code records a reason. Other portal failures leave the grant's stored
    // failure as it was.
    void fail(CaptureError error) {
        const bool declined = error.code == kErrorUserDeclined;
        sink_->fail(std::move(error), declined ? std::optional(Reason::declined) : std::nullopt);
    }

    std::shared_ptr<ScreenCastGrant> grant_;
    std::shared_ptr<FrameSink> sink_;
    QDBusConnection bus_;
    QObject context_;  // parent of the requests under way
    QString session_;
    uint node_ = 0;
    std::optional<std::string> usedToken_;
    bool retriedWithoutToken_ = false;
    std::unique_ptr<PipeWireCapture> pipewire_;
};

class CaptureStreamPortal final : public CaptureStream {
public:
    CaptureStreamPortal(const CaptureContentFilter& filter, const CaptureStreamConfiguration& configuration,
                        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<ScreenCastGrant> grant)
        : main_(rt::Runtime::current().main()),
          grant_(std::move(grant)),
          sink_(std::make_shared<FrameSink>(filter, configuration, std::move(delegate), grant_, main_)) {}

    // Releasing the stream ends its cast on the main queue, through endCast.
    ~CaptureStreamPortal() override { endCast(); }

    std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                                rt::Queue& sampleHandlerQueue) override {
        // Outputs of other types are accepted but never receive frames.
        if (type == CaptureOutputType::screen) sink_->addOutput({std::move(output), &sampleHandlerQueue});
        return std::nullopt;
    }

    void startCapture() override {
        // A stream runs one cast at a time; starting again while the cast exists is ignored.
        // endCast empties cast_, so a stopped stream can start again.
        if (cast_) return;
        sink_->setRunning(true);
        cast_ = std::make_shared<PortalCast>(grant_, sink_);
        cast_->begin();
    }

    void stopCapture(CaptureCompletion completion) override {
        // The sink is stopped first, so failures raised while the cast is torn down never reach
        // the delegate.
        sink_->setRunning(false);
        endCast();
        // The completion always reports success on the main queue, even when no capture was
        // running.
        main_.async([completion = std::move(completion)] {
            if (completion) completion(std::nullopt);
        });
    }

    void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) override {
        // Takes effect from the next frame delivered. The completion always reports success.
        sink_->setConfiguration(configuration);
        main_.async([completion = std::move(completion)] {
            if (completion) completion(std::nullopt);
        });
    }

    void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) override {
        sink_->setFilter(filter);
        main_.async([completion = std::move(completion)] {
            if (completion) completion(std::nullopt);
        });
    }

private:
    // The portal's objects belong to the main thread: a stream released
    // elsewhere hands its cast over to be ended there.
    void endCast() {
        if (!cast_) return;
        // On the main queue the cast is destroyed at once. Elsewhere it is moved into a main-queue
        // task, so its portal session and PipeWire teardown run on the main thread.
        if (main_.isCurrent()) {
            cast_.reset();
        } else {
            main_.async([cast = std::move(cast_)]() mutable { cast.reset(); });
        }
    }

    rt::Queue& main_;
    std::shared_ptr<ScreenCastGrant> grant_;
    std::shared_ptr<FrameSink> sink_;
    std::shared_ptr<PortalCast> cast_;
};

class CaptureServicePortal final : public CaptureService {
public:
    CaptureServicePortal(std::shared_ptr<DisplayServer> displays, std::shared_ptr<ScreenCastGrant> grant)
        : displays_(std::move(displays)), grant_(std::move(grant)) {}

    // The displays are the compositor's; which one is cast is the user's
    // pick in the portal. Other clients' windows are not listed on Wayland.
    void shareableContent(bool, bool, std::function<void(ShareableContentResult)> completion) override {
        ShareableContent content;
        // At most 32 displays are listed, and an unreadable list gives empty content. Each
        // display's width and height are its bounds truncated to whole numbers.
        if (auto ids = displays_->onlineDisplayList(32)) {
            for (DisplayID id : *ids) {
                const DisplayRect frame = displays_->bounds(id);
                content.displays.push_back(
                    {id, std::uint32_t(frame.width), std::uint32_t(frame.height), frame});
            }
        }
        // The content is built synchronously but still answered on the main queue.
        rt::Runtime::current().main().async(
            [completion = std::move(completion), content = std::move(content)] { completion(content); });
    }

    std::unique_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                              const CaptureStreamConfiguration& configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override {
        // Every stream shares the service's grant, so a token stored or a failure recorded by one
        // stream is seen by later streams and by the permission.
        return std::make_unique<CaptureStreamPortal>(filter, configuration, std::move(delegate), grant_);
    }

private:
    std::shared_ptr<DisplayServer> displays_;
    std::shared_ptr<ScreenCastGrant> grant_;
};

class CapturePermissionPortal final : public CapturePermission {
public:
    explicit CapturePermissionPortal(std::shared_ptr<ScreenCastGrant> grant) : grant_(std::move(grant)) {}
    bool preflight() override {
        // A failure stored by a capture is reported before the portal is probed, and keeps being
        // reported until request() clears it.
        if (grant_->failure()) {
            denial_ = *grant_->failure();
            return false;
        }
        QString error;
        const QVariant types = portalProperty(QDBusConnection::sessionBus(), kScreenCast,
                                              QStringLiteral("AvailableSourceTypes"), &error);
        // Ready only when the portal answers and lists the monitor source type.
        if (types.isValid() && (types.toUInt() & kSourceMonitor)) {
            denial_ = {};
            return true;
        }
        // No one on the bus answers for the portal at all: its front end is
        // missing too, not only the desktop's backend.
        const bool noFrontEnd = error.startsWith(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) ||
                                error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn"));
        // A portal that answers without the monitor type gets its own message. An unreadable
        // property reports the missing portal together with the bus error.
        denial_ = {Reason::noPortal,
                   types.isValid() ? std::string("The desktop's screen-cast portal cannot share a monitor.")
                                   : noPortal(error),
                   portalPackages(noFrontEnd)};
        return false;
    }
    // The next capture tries again, and asks the user again.
    void request() override { grant_->setFailure(std::nullopt); }
    // Holds the denial from the last preflight, empty after a successful one.
    CaptureDenial denial() const override { return denial_; }

private:
    std::shared_ptr<ScreenCastGrant> grant_;
    CaptureDenial denial_;
};

}  // namespace

std::shared_ptr<CaptureService> makeCaptureServicePortal(std::shared_ptr<DisplayServer> displays,
                                                         std::shared_ptr<ScreenCastGrant> grant) {
    return std::make_shared<CaptureServicePortal>(std::move(displays), std::move(grant));
}

std::shared_ptr<CapturePermission> makeCapturePermissionPortal(std::shared_ptr<ScreenCastGrant> grant) {
    return std::make_shared<CapturePermissionPortal>(std::move(grant));
}

}  // namespace platform
