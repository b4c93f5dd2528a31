#pragma once

#include "Wyvra_Assistant/AIClient.h"
#include "Wyvra_Assistant/FieldWriter.h"
#include "Wyvra_Assistant/Panels.h"
#include "tests/Wyvra_Assistant/AssistantDoubles.h"

#include <QStringList>

// Doubles of what the checks drive: the clipboard, the synthetic keys (acting on the scripted
// program as a real one would), and panels that record what they were asked to show.
namespace wyvra::testing {

class FakeClipboard final : public assistant::Clipboard {
public:
    Snapshot content;
    quint64 count = 0;
    int restores = 0;
    // Set: whether the program has read what we put on the clipboard (unset: read at once).
    std::optional<bool> readByProgram;

    Snapshot snapshot() override { return content; }
    void restore(const Snapshot& snapshot) override
    {
        ++restores;
        content = snapshot;
        ++count;
    }
    void putPrivateText(const QString& text) override
    {
        content = {{QStringLiteral("text/plain"), text.toUtf8()},
                   {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")}};
        ++count;
        if (readByProgram)
            readByProgram = false;
    }
    quint64 changeCount() override { return count; }
    bool wasRead() override { return readByProgram.value_or(true); }
    // Someone else copies something.
    void copyElsewhere(const QString& text)
    {
        content = {{QStringLiteral("text/plain"), text.toUtf8()}};
        ++count;
    }
    QString text() const
    {
        for (const auto& [type, data] : content)
            if (type == QStringLiteral("text/plain"))
                return QString::fromUtf8(data);
        return {};
    }
};

// Ctrl+A and Ctrl+V as the focused program of the fake bus takes them.
class FakeKeys final : public assistant::KeySender {
public:
    FakeKeys(FakeReader& reader, FakeClipboard& clipboard) : m_reader(reader), m_clipboard(clipboard) {}
    QStringList posted;
    bool programIgnoresKeys = false;
    // What the program shows after a paste instead of the pasted text (a third text).
    std::optional<QString> pasteGivesInstead;

    void post(Key key) override
    {
        posted << (key == Key::selectAll ? QStringLiteral("Ctrl+A") : QStringLiteral("Ctrl+V"));
        if (programIgnoresKeys || !m_reader.focused)
            return;
        if (key == Key::selectAll) {
            m_reader.selectAll(*m_reader.focused);
        } else if (pasteGivesInstead) {
            m_reader.fields[*m_reader.focused].text = *pasteGivesInstead;
        } else {
            m_reader.paste(*m_reader.focused, m_clipboard.text());
        }
        if (key == Key::paste && onPaste)
            onPaste();
    }
    std::function<void()> onPaste;

private:
    FakeReader& m_reader;
    FakeClipboard& m_clipboard;
};

class RecordingUnderline final : public assistant::UnderlinePanel {
public:
    explicit RecordingUnderline(int* made) { ++*made; }
    void setFrame(QRect frame) override { m_frame = frame; }
    QRect frame() const override { return m_frame; }
    void show() override { m_visible = true; }
    void hide() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }

private:
    QRect m_frame;
    bool m_visible = false;
};

struct ShownPopover {
    QStringList suggestions;
    QRect anchor;
    std::function<void(QString)> onSelect;
    bool open = true;
};

class RecordingPopover final : public assistant::FixPopover {
public:
    RecordingPopover(std::shared_ptr<ShownPopover> shown) : m_shown(std::move(shown)) {}
    void show() override { m_shown->open = true; }
    void close() override { m_shown->open = false; }
    bool isVisible() const override { return m_shown->open; }
    QRect frame() const override { return QRect(m_shown->anchor.bottomLeft() + QPoint(0, 6), QSize(190, 120)); }
    QStringList suggestions() const override { return m_shown->suggestions; }

private:
    std::shared_ptr<ShownPopover> m_shown;
};

// A completion the code under test asked for, answered by the test when it chooses.
struct CompletionCall {
    QString requestType;
    QString prompt;
    bool allowPersonalContext = false;
    assistant::AIClient::TextCompletion completion;
};

// A bubble's state as the code under test leaves it: shown, thinking, busy, the status line; how
// it keeps its versions is the subclass's.
class BubbleRecord : public assistant::SuggestionBubble {
public:
    explicit BubbleRecord(QString original) : m_original(std::move(original)) {}
    QString original() const override { return m_original; }
    bool isThinking() const override { return thinking; }
    bool isVisible() const override { return visible; }
    void show() override { visible = true; }
    void close() override { visible = false; }
    void showThinking(const QString& text) override
    {
        thinking = true;
        status = text;
    }
    void setStatus(const QString& text, bool isError) override
    {
        thinking = false;
        status = text;
        error = isError;
    }
    void setBusy(bool isBusy, const QString& text) override
    {
        busy = isBusy;
        if (isBusy)
            status = text;
    }

    bool thinking = false;
    bool visible = false;
    bool busy = false;
    bool error = false;
    QString status;

protected:
    QString m_original;
};

class RecordingBubble final : public BubbleRecord {
public:
    using BubbleRecord::BubbleRecord;
    void setSuggestion(const QString& text) override
    {
        thinking = false;
        versions = {text};
        status.clear();
    }
    void addVersion(const QString& text, const QString& label) override
    {
        if (!versions.contains(text)) {
            versions << text;
            labels << label;
        }
    }

    QStringList versions;
    QStringList labels;
};

} // namespace wyvra::testing
