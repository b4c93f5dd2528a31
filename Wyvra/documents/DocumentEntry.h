#pragma once

#include "platform/json/Field.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

namespace wyvra {

// One item of the user's library: a typed document, a notebook or a sketch; one row of the
// documents table. A changed item is a new value with the same id and createdAt.
struct DocumentEntry {
    QUuid id;
    QString title;
    QString content; // the plain text: word counts and the keyboard's summaries read it
    QString type = QStringLiteral("note");
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QString> contentRTF; // Base64 of RTF; empty and absent mean the same in storage
    std::optional<QString> paperStyle; // notebooks
    std::optional<QString> pages;      // notebooks: JSON array of pages
    std::optional<QString> sketchInk;  // sketches: Base64 of the drawing
    std::optional<double> sketchCanvasHeight;

    friend bool operator==(const DocumentEntry&, const DocumentEntry&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &DocumentEntry::id),
        json::field("title", &DocumentEntry::title),
        json::field("content", &DocumentEntry::content),
        json::field("type", &DocumentEntry::type),
        json::field("createdAt", &DocumentEntry::createdAt),
        json::field("updatedAt", &DocumentEntry::updatedAt),
        json::field("contentRTF", &DocumentEntry::contentRTF),
        json::field("paperStyle", &DocumentEntry::paperStyle),
        json::field("pages", &DocumentEntry::pages),
        json::field("sketchInk", &DocumentEntry::sketchInk),
        json::field("sketchCanvasHeight", &DocumentEntry::sketchCanvasHeight)};

    // The catalogue of item kinds. Types outside it are shown as typed documents.
    static QString typeDisplayName(const QString& type);
    static QString typeIcon(const QString& type);
    // The entry's trimmed title, else the untitled title of its kind; empty for no entry.
    static QString untitledName(const std::optional<DocumentEntry>& entry);

    // Runs of non-white-space characters in content.
    int wordCount() const;
};

// The kinds of typed document, in the order the editor offers them.
inline constexpr const char* typedDocumentTypes[] = {"note", "essay", "summary", "code", "custom"};

size_t qHash(const DocumentEntry& entry, size_t seed = 0);

} // namespace wyvra

// Its members move by their bytes: a list of fifty thousand grows without moving each one.
Q_DECLARE_TYPEINFO(wyvra::DocumentEntry, Q_RELOCATABLE_TYPE);
