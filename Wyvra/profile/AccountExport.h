#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The account export's file and the sheet that hands it to the user. The file lives in a folder
// of our own in the caches (0700, the file 0600), never the shared temporary folder, and goes
// when its sheet closes.
namespace wyvra::AccountExport {

std::optional<QString> folder();
// "wyvra-account-<seconds since 1970>.json" with the bytes, written whole; nothing on failure.
std::optional<QString> write(const QByteArray& data);
void remove(const QString& file);

// A window-modal sheet over `parent` offering "Save a copy…" and "Cancel"; `closed` runs once
// when it goes, however it goes.
QWidget* presentSheet(QWidget* parent, const QString& file, std::function<void()> closed);

} // namespace wyvra::AccountExport
