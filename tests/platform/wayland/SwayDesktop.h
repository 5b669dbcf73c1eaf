#pragma once

#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

// The headless desktop as the compositor itself shows it, never as Qt
// believes it is: sway's tree of windows (swaymsg) and an output's pixels
// (grim).
namespace waylandtest {

// A window of sway's tree, in the layout's coordinates: the output it is
// on, what the client draws, the whole with the border and title bar sway
// draws, its title, the process that made it, whether it floats, is full
// screen and shows.
struct SwayView {
    QString output;
    QRect outputRect;
    QRect content;
    QRect frame;
    QString title;
    qint64 pid = 0;
    bool floating = false;
    bool fullScreen = false;
    bool visible = false;

    std::string describe() const {
        return title.toStdString() + " on " + output.toStdString() + " at " + std::to_string(frame.x()) + "," +
               std::to_string(frame.y()) + " " + std::to_string(frame.width()) + "x" +
               std::to_string(frame.height()) + (floating ? ", floating" : "") + (fullScreen ? ", full screen" : "") +
               (visible ? ", showing" : ", hidden") + "; ";
    }
};

namespace sway {

// What a tool of the desktop prints; empty when it fails.
inline QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

inline QRect rectOf(const QJsonValue& value) {
    const QJsonObject rect = value.toObject();
    return {rect["x"].toInt(), rect["y"].toInt(), rect["width"].toInt(), rect["height"].toInt()};
}

// The views under the node; `place` holds what the node inherits (its
// output, whether it floats).
inline void collect(const QJsonObject& node, SwayView place, std::vector<SwayView>& views) {
    if (node["type"].toString() == "output") {
        place.output = node["name"].toString();
        place.outputRect = rectOf(node["rect"]);
    }
    if (node.contains("pid")) {
        SwayView view = place;
        const QRect rect = rectOf(node["rect"]);
        view.content = rectOf(node["window_rect"]).translated(rect.topLeft());
        // A floating window's title bar is given in the layout's coordinates.
        view.frame = view.floating ? rect | rectOf(node["deco_rect"]) : rect;
        view.title = node["name"].toString();
        view.pid = node["pid"].toInteger();
        view.fullScreen = node["fullscreen_mode"].toInt() == 1;
        view.visible = node["visible"].toBool();
        views.push_back(view);
    }
    for (const auto& child : node["nodes"].toArray()) collect(child.toObject(), place, views);
    place.floating = true;
    for (const auto& child : node["floating_nodes"].toArray()) collect(child.toObject(), place, views);
}

}  // namespace sway

// Every window of sway's tree.
inline std::vector<SwayView> swayViews() {
    std::vector<SwayView> views;
    sway::collect(QJsonDocument::fromJson(sway::runTool("swaymsg", {"-r", "-t", "get_tree"})).object(), {}, views);
    return views;
}

// This process's window of that title, as sway has placed it.
inline std::optional<SwayView> ownSwayView(const QString& title) {
    for (const SwayView& view : swayViews())
        if (view.pid == ::getpid() && view.title == title) return view;
    return std::nullopt;
}

inline std::set<std::string> swayOutputNames() {
    std::set<std::string> names;
    for (const auto& output : QJsonDocument::fromJson(sway::runTool("swaymsg", {"-r", "-t", "get_outputs"})).array())
        names.insert(output.toObject()["name"].toString().toStdString());
    return names;
}

// What the compositor shows on an output (the pointer left out), read back
// with grim; null when grim fails.
inline QImage outputPixels(const QString& output) {
    return QImage::fromData(sway::runTool("grim", {"-t", "ppm", "-o", output, "-"}), "PPM")
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace waylandtest
