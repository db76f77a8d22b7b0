// Recording stand-ins for the console, the front end and Config.ini.
#pragma once

#include "../../bot/core/console.h"
#include "../../bot/core/robotview.h"
#include "../../bot/core/settingsstore.h"

#include <QMap>
#include <QStringList>

namespace talvoro::testing {

struct FadeLine {
    QString text;
    Rgb color;
};

class RecordingConsole : public Console {
public:
    void writeFadeLine(const QString& text, int r, int g, int b) override {
        fades.append({text, {r, g, b}});
        lines.append(text);
        logChatLine(text);
    }
    void writeColorLine(const QList<ColorSegment>& segments) override {
        QString all;
        for (const auto& s : segments) all += s.text;
        colorLines.append(segments);
        lines.append(all);
    }
    void logChatLine(const QString& text) override { logged.append(text); }

    QList<FadeLine> fades;
    QList<QList<ColorSegment>> colorLines;
    QStringList lines;  // every console line in order, segments joined
    QStringList logged; // what reached the chat log writer
};

class RecordingView : public RobotView {
public:
    void messageBox(const QString& text) override { messageBoxes.append(text); }
    void queueAppend(const QString& line) override { queue.append(line); }
    void queueRemoveFirst() override {
        if (!queue.isEmpty()) queue.removeFirst();
    }
    void queueClear() override { queue.clear(); }
    void setSentCount(int count) override { sent = count; }
    void setLoggingChecked(bool on) override { logging = on; }
    void setTrayChecked(bool on) override { tray = on; }
    void closeProgram() override { closed = true; }

    QStringList messageBoxes;
    QStringList queue;
    int sent = 0;
    bool logging = false;
    bool tray = true;
    bool closed = false;
};

// Config.ini in memory, with the read rules of the real store.
class MemorySettings : public SettingsStore {
public:
    QString readSetting(const QString& section, const QString& key) override {
        const QString v = values.value(section.toLower() + "/" + key.toLower());
        return v == key ? QString() : v.left(254);
    }
    void writeSetting(const QString& section, const QString& key, const QString& value) override {
        values[section.toLower() + "/" + key.toLower()] = value;
    }
    QMap<QString, QString> values;
};

} // namespace talvoro::testing
