/*
 * Builds the rich text editor and the word fix popover in named states, laid out at a given size.
 * The editor screen joins controller, toolbar, editor and suggestion banner; a state loads its
 * sample text through the controller, and the spelling and suggestion states also wait for a live
 * check. After that the view is shown and the banner is put in its final place. The suggestion
 * state replaces the process-wide completion service while its check runs, so the answer is the
 * same on each run.
 */
#include "tests/support/RichTextScreens.h"
#include "tests/support/Await.h"

#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RichTextToolbar.h"
#include "Wyvra/richtext/WordFixPopover.h"
#include "Wyvra/richtext/WritingCheckCompletion.h"
#include "Wyvra/richtext/WyvraSuggestionBanner.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Widgets.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// A cloud that answers every check with one correction, for the suggestion state.
class OneCorrection final : public WritingCheckCompletion {
public:
    // Ignores the text it is given. The answer is the corrected form of the paragraph loaded for
    // the suggestion state, so the two texts have to be changed together.
    QCoro::Task<std::optional<QString>> complete(QString, WyvraDataService::AIRequestType) override
    {
        co_return u"Our quarterly review shows steady growth across every region, and the team is "
                  "ready to plan the next release together with the design group, who asked for more "
                  "time to test the new onboarding flow on small screens before it ships to everyone."_s;
    }
};

// Fills in the font alone; the other attributes keep their defaults.
TextAttributes withFont(double size, bool bold = false, bool italic = false)
{
    RichFont font;
    font.pointSize = size;
    font.bold = bold;
    font.italic = italic;
    TextAttributes attributes;
    attributes.font = font;
    return attributes;
}

AttributedText formattedSample()
{
    AttributedText text(u"Weekly notes\n"_s, withFont(28, true));
    text.append(u"Plans for the launch are "_s);
    text.append(u"almost final"_s, withFont(17, true));
    text.append(u", with "_s);
    text.append(u"two open questions"_s, withFont(17, false, true));
    TextAttributes underlined;
    underlined.underline = 1;
    text.append(u" and one "_s);
    text.append(u"deadline"_s, underlined);
    text.append(u".\n"_s);
    TextAttributes highlighted;
    highlighted.background = RichColor::fixed(QColor(255, 214, 10, 140));
    text.append(u"Highlighted: "_s);
    text.append(u"ship on Friday"_s, highlighted);
    TextAttributes red;
    red.foreground = RichColor::fixed(QColor(220, 38, 38));
    text.append(u", "_s);
    text.append(u"not before QA signs off"_s, red);
    text.append(u". Details on "_s);
    TextAttributes link;
    link.link = u"https://wyvra.app"_s;
    text.append(u"the release page"_s, link);
    text.append(u"."_s);
    return text;
}

// The raw pointers refer to widgets created within this widget's tree; the controller is a member
// that the toolbar, editor and banner are all connected to.
class EditorScreen final : public QWidget {
public:
    explicit EditorScreen(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(u"richTextEditorScreen"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* bar = new ui::Canvas([](QPainter& painter, const QRectF& box) {
            const auto& colors = ui::SystemColors::current();
            painter.fillRect(box, colors.secondaryGroupedBackground);
            painter.fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), colors.separator);
        }, this);
        auto* barLayout = new QVBoxLayout(bar);
        // The bottom margin of 1 keeps the toolbar off the last pixel row, where the canvas paints
        // the separator.
        barLayout->setContentsMargins(0, 0, 0, 1);
        toolbar = new RichTextToolbar(&controller, bar);
        barLayout->addWidget(toolbar);
        column->addWidget(bar);
        editor = new RichTextEditor(&controller, false, this);
        // The stretch factor gives the editor the height that the bar leaves over.
        column->addWidget(editor, 1);
        banner = WyvraSuggestionBanner::follow(editor, &controller);
    }

    RichTextController controller;
    RichTextToolbar* toolbar;
    RichTextEditor* editor;
    WyvraSuggestionBanner* banner;
};

// The second round handles events that were posted while the first one ran, such as further layout
// requests.
void settleView(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The position counts characters from the start of the document and has to lie within the loaded
// text; Qt refuses a position past the end and leaves the cursor where it was.
void placeCaret(RichTextEditor& editor, int position)
{
    QTextCursor cursor(editor.document());
    cursor.setPosition(position);
    editor.setTextCursor(cursor);
}

} // namespace

// A state without a branch here, such as "empty", leaves the editor as it was constructed.
std::unique_ptr<QWidget> makeRichTextEditorScreen(const QString& state, QSize size)
{
    auto view = std::make_unique<EditorScreen>();
    RichTextController& controller = view->controller;
    if (state == u"formatted"_s) {
        controller.loadAttributed(formattedSample());
        // The title takes 13 characters and the words before the bold run 25, so the run covers 38
        // to 50 and the caret stands after "almo". Changing the earlier words moves it.
        placeCaret(*view->editor, 42); // inside the bold words
    } else if (state == u"lists"_s) {
        controller.loadAttributed(AttributedText(u"Groceries\n• Milk\n• Bread\n1. Call the bank\n2. Book the flight\n"
                                                 "☑ Send the invoice\n☐ Water the plants"_s));
        // The ticked line starts at 61, so 70 puts the caret inside its word "the".
        placeCaret(*view->editor, 70);
    } else if (state == u"spelling"_s) {
        controller.loadAttributed(AttributedText(u"Teh meeting is tomorow at noon. Please bring the recieved "
                                                 "documents and your notebok."_s));
        // The spelling runs on a worker: the picture waits for its marks.
        await(controller.runLiveCheck());
    } else if (state == u"suggestion"_s) {
        static OneCorrection correction;
        WritingCheckCompletion* previous = WritingCheckCompletion::install(&correction);
        controller.loadAttributed(AttributedText(u"our quarterly review show steady grow across every region, "
                                                 "and the team are ready to plan next release together with "
                                                 "design group who asked more time to test new onboarding flow "
                                                 "on small screen before it ship to everyone"_s));
        // The wait has to end before the previous service is put back, or the check could ask that
        // one instead.
        await(controller.runLiveCheck());
        WritingCheckCompletion::install(previous);
    } else if (state == u"markdown"_s) {
        // One text with a heading, bold, italic and inline code, a nested list, a quote, a code
        // block and a table whose columns have default, centred and right alignment.
        controller.loadAttributed(RichTextController::importMarkdown(
            u"## Release plan\n\nThe launch moves to **Friday**, with `v2.1` as the build.\n\n"
            "1. Freeze the branch\n2. Run the *full* suite\n   - desktop\n   - mobile\n\n"
            "> Ship only when QA signs off.\n\n```\nmake release\nmake publish VERSION=2.1\n```\n\n"
            "| Task | Owner | Due |\n|---|:---:|---:|\n| Notes | Ana | Mon |\n| Build | Raj | Thu |\n"_s,
            RichTextController::baseFont()));
    }
    settleView(*view, size);
    // Set directly to one end or the other, so the picture does not depend on how far an animation
    // has run.
    view->banner->showAt(controller.sentenceSuggestion() ? 1 : 0);
    return view;
}

// The popover has one look, so the state is ignored and the replacement word is fixed.
std::unique_ptr<QWidget> makeWordFixPopover(const QString& state, QSize size)
{
    Q_UNUSED(state);
    auto popover = std::make_unique<WordFixPopover>(u"tomorrow"_s);
    // The returned pointer owns the popover; deleting itself on close would lead to a second
    // deletion.
    popover->setAttribute(Qt::WA_DeleteOnClose, false);
    // Makes it a plain widget that can be laid out at the asked size. Changing window flags hides
    // a widget, so this comes before it is shown.
    popover->setWindowFlags(Qt::Widget);
    settleView(*popover, size);
    return popover;
}

} // namespace wyvra::testing
