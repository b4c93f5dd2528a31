#include "Wyvra/github/GithubViewPieces.h"

#include "Wyvra/core/UserFacingError.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Widgets.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra::github {

QLabel* textLabel(const QString& text, ui::TextStyle style, const QColor& colour, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::font(style, weight));
    label->setWordWrap(true);
    ui::setTextColor(label, colour);
    return label;
}

QString errorText(const std::exception_ptr& error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& known) {
        const std::optional<QString> text = known.errorDescription();
        return text && !text->isEmpty() ? *text : fallback;
    } catch (...) {
        return fallback;
    }
}

QColor mergeGreen()
{
    return Color::fromHex(u"34C759");
}

QString shortSha(const QString& sha)
{
    return sha.left(7);
}

} // namespace wyvra::github
