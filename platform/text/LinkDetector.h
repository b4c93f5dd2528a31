#pragma once

#include <QList>
#include <QStringView>
#include <QUrl>

// Finds web links in running text: addresses written with http or https, and bare "www."
// addresses, which are reported with http. Mail addresses and links of other schemes are not
// links here. Trailing sentence punctuation and an unmatched closing bracket stay outside a link.
namespace wyvra::platform::LinkDetector {

// The links in text order, each with its scheme in lower case. Any thread.
QList<QUrl> links(QStringView text);

} // namespace wyvra::platform::LinkDetector
