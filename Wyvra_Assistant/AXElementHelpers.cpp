/*
 * Reads another program's focused, pointed-at or selected text through the accessibility Reader
 * and decides where the helper may act. Labels and program names feed the refusals: names from the
 * process and the bus are matched against the lists in the header, labels against roles and words.
 * Offsets arrive in the element's own unit, are turned into UTF-16 positions for the helper and
 * back into that unit for each write, always against one text. Apart from the last verdict of
 * isInWyvra nothing is kept between calls, so each question goes to the other program again.
 */
#include "Wyvra_Assistant/AXElementHelpers.h"

#include "platform/text/Characters.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace wyvra::platform::accessibility;

namespace wyvra::assistant {

namespace {

// Exact, case-sensitive comparison, so the names must already be lower-cased, as programNames
// makes them: "kate" matches its entry, "kate2" does not. An empty list of names matches nothing.
template<std::size_t N>
bool listed(const std::array<const char*, N>& list, const QStringList& names)
{
    for (const QString& name : names) {
        for (const char* entry : list) {
            if (name == QLatin1StringView(entry))
                return true;
        }
    }
    return false;
}

bool isPasswordRole(Role role)
{
    return role == Role::passwordText;
}

// The element's selected text: the whole text, where the selection runs in it (UTF-16) and the
// selection as the bus gives it; none when nothing readable is selected.
struct SelectedPart {
    QString text;
    qsizetype from = 0;
    qsizetype to = 0;
    // Stays in the element's own unit, so it can go back to the reader without a second
    // conversion.
    Span span;
};

std::optional<SelectedPart> selectedPart(Reader& reader, const Element& element)
{
    const auto selection = reader.selection(element);
    // The selection is checked before the text is read, so an element with a mere caret costs no
    // transfer of its whole text.
    if (!selection || selection->end <= selection->start)
        return std::nullopt;
    const auto text = reader.text(element);
    if (!text)
        return std::nullopt;
    const OffsetUnit unit = reader.offsetUnit(element);
    const qsizetype from = utf16Position(*text, selection->start, unit);
    const qsizetype to = utf16Position(*text, selection->end, unit);
    // Selection and text come from two separate calls, and the positions may coincide once
    // converted against the text. Past this line the slice taken by the callers has a positive
    // length.
    if (to <= from)
        return std::nullopt;
    return SelectedPart{*text, from, to, *selection};
}

} // namespace

std::optional<QString> executableName(qint64 pid)
{
    // Zero and negative ids name no single process, so /proc is not asked.
    if (pid <= 0)
        return std::nullopt;
    const QString exe = QFileInfo(u"/proc/%1/exe"_s.arg(pid)).symLinkTarget();
    if (!exe.isEmpty()) {
        // Prefixes are compared, so python3.11 counts as python. For these, and when the link
        // cannot be read, the name comes from comm below.
        QString name = QFileInfo(exe).fileName().toLower();
        // Interpreters run the program named by their first argument (python3 keepassxc-like tools).
        if (!name.startsWith(u"python"_s) && !name.startsWith(u"node"_s) && !name.startsWith(u"electron"_s))
            return name;
    }
    QFile comm(u"/proc/%1/comm"_s.arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The kernel ends comm with a newline, which has to go before the name can equal a list entry.
    const QString name = QString::fromUtf8(comm.readAll()).trimmed().toLower();
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Only a reference to the reader is held, so the reader must outlive this object.
AXElementHelpers::AXElementHelpers(Reader& reader, qint64 ownProcessId)
    : m_reader(reader)
    , m_ownProcessId(ownProcessId)
{
}

std::optional<Element> AXElementHelpers::focusedElement() const
{
    std::optional<Element> element = m_reader.focusedElement();
    if (element && isInWyvra(*element))
        return std::nullopt;
    return element;
}

// Translates the bus's roles into the AX names that isCheckableField and detectFillKind work with.
// A password field gets the role of an ordinary text field and is told apart by its subrole alone.
FieldLabels AXElementHelpers::labels(const Element& element) const
{
    FieldLabels labels;
    const Role role = m_reader.role(element);
    switch (role) {
    case Role::text:
    case Role::entry:
    case Role::passwordText:
    case Role::spinButton:
        labels.role = m_reader.states(element).multiLine ? u"AXTextArea"_s : u"AXTextField"_s;
        break;
    case Role::comboBox:
        labels.role = u"AXComboBox"_s;
        break;
    case Role::documentText:
    case Role::paragraph:
        labels.role = u"AXTextArea"_s;
        break;
    case Role::terminal:
        labels.role = u"AXTerminal"_s;
        break;
    case Role::other:
        break;
    }
    // The password test comes first, so a password field that also carries the searchbox role
    // keeps the secure subrole.
    if (isPasswordRole(role))
        labels.subrole = u"AXSecureTextField"_s;
    else if (m_reader.attribute(element, u"xml-roles"_s).value_or(QString()).contains(u"searchbox"_s))
        labels.subrole = u"AXSearchField"_s;
    labels.roleDescription = m_reader.roleName(element);
    labels.description = m_reader.description(element);
    labels.title = m_reader.name(element);
    labels.placeholder = m_reader.attribute(element, u"placeholder-text"_s);
    labels.domIdentifier = m_reader.attribute(element, u"id"_s);
    // Empty texts are absent, as a missing attribute.
    for (auto* text : {&labels.roleDescription, &labels.description, &labels.title, &labels.placeholder, &labels.domIdentifier}) {
        if (*text && (*text)->isEmpty())
            text->reset();
    }
    return labels;
}

std::optional<QString> AXElementHelpers::value(const Element& element) const
{
    return m_reader.text(element);
}

std::optional<QString> AXElementHelpers::selectedText(const Element& element) const
{
    const std::optional<SelectedPart> part = selectedPart(m_reader, element);
    if (!part)
        return std::nullopt;
    return part->text.sliced(part->from, part->to - part->from);
}

// A real selection wins over the caret: offsets 2 to 5 in plain ASCII text give location 2, length
// 3, while a caret at 5 gives location 5, length 0. A given text must be the element's present
// one, as the offsets are converted against it.
std::optional<TextRange> AXElementHelpers::selectedRange(const Element& element, const std::optional<QString>& known) const
{
    const std::optional<QString> text = known ? known : m_reader.text(element);
    if (!text)
        return std::nullopt;
    const OffsetUnit unit = m_reader.offsetUnit(element);
    if (const auto selection = m_reader.selection(element); selection && selection->end > selection->start) {
        const qsizetype from = utf16Position(*text, selection->start, unit);
        return TextRange{from, utf16Position(*text, selection->end, unit) - from};
    }
    if (const auto caret = m_reader.caretOffset(element); caret && *caret >= 0)
        return TextRange{utf16Position(*text, *caret, unit), 0};
    return std::nullopt;
}

bool AXElementHelpers::isSecureField(const Element& element) const
{
    return isPasswordRole(m_reader.role(element));
}

// The executable comes first, the bus name second; either may be absent, and both may be the same
// word. The result is empty when neither could be read.
QStringList AXElementHelpers::programNames(const Element& element) const
{
    QStringList names;
    if (const auto pid = m_reader.processId(element); pid && *pid > 0) {
        if (const auto exe = executableName(*pid))
            names.append(*exe);
    }
    if (const auto app = m_reader.applicationName(element); app && !app->isEmpty())
        names.append(app->toLower());
    return names;
}

bool AXElementHelpers::isInTerminalOrEditor(const Element& element) const
{
    return listed(terminalAndEditorPrograms, programNames(element));
}

bool AXElementHelpers::isInSensitiveProgram(const Element& element) const
{
    return listed(sensitivePrograms, programNames(element));
}

bool AXElementHelpers::isInWyvra(const Element& element) const
{
    // One verdict is remembered, for one element; asking about a different element whose program
    // answers replaces it. The member is mutable because this method is const.
    if (m_wyvraVerdict && m_wyvraVerdict->first == element)
        return m_wyvraVerdict->second;
    const QStringList names = programNames(element);
    const bool verdict = listed(wyvraPrograms, names);
    // A program that did not answer is asked again next time.
    if (!names.isEmpty())
        m_wyvraVerdict = std::pair(element, verdict);
    return verdict;
}

// Refusals run first, by program, then by search or terminal label, then by words in the visible
// labels; only a field that passes them all is judged by its role.
bool AXElementHelpers::isCheckableField(const Element& element) const
{
    // Fetched once for both lists, since isInTerminalOrEditor and isInSensitiveProgram would each
    // ask the program again.
    const QStringList names = programNames(element);
    if (listed(terminalAndEditorPrograms, names) || listed(sensitivePrograms, names))
        return false;
    const FieldLabels labels = this->labels(element);
    if (labels.subrole == u"AXSearchField"_s || labels.role == u"AXTerminal"_s)
        return false;
    QStringList present;
    // The DOM id is left out, so a word in it does not refuse the field.
    for (const auto* text : {&labels.description, &labels.title, &labels.placeholder, &labels.roleDescription}) {
        if (*text)
            present.append(**text);
    }
    // The joining space matters to the entry "find ", which ends in one: the title "Find" followed
    // by the role name "entry" becomes "find entry" and is refused, while "Findings" alone is not.
    const QString joined = present.join(u' ').toLower();
    if (!joined.isEmpty()) {
        for (const char* word : nonCheckableDescriptionWords) {
            if (joined.contains(QLatin1StringView(word)))
                return false;
        }
    }
    if (labels.role == u"AXTextArea"_s || labels.role == u"AXTextField"_s || labels.role == u"AXComboBox"_s)
        return true;
    // Only fields whose role has no AX name get this far. They must both offer editable text and
    // state that they are editable.
    return m_reader.hasEditableText(element) && m_reader.states(element).editable;
}

std::optional<QRect> AXElementHelpers::elementFrame(const Element& element) const
{
    return m_reader.extents(element);
}

bool AXElementHelpers::setValue(const Element& element, const QString& value) const
{
    return m_reader.setText(element, value);
}

bool AXElementHelpers::setSelectedRange(const Element& element, TextRange range, const std::optional<QString>& known) const
{
    const std::optional<QString> text = known ? known : m_reader.text(element);
    // The end may equal the text's size: in a text of 10 units, location 8 with length 2 is
    // accepted and length 3 refused. Length 0 asks for a bare caret position.
    if (!text || range.location < 0 || range.length < 0 || range.location + range.length > text->size())
        return false;
    const OffsetUnit unit = m_reader.offsetUnit(element);
    return m_reader.setSelection(element, Span{offsetOf(*text, range.location, unit), offsetOf(*text, range.location + range.length, unit)});
}

bool AXElementHelpers::setSelectedText(const Element& element, const QString& replacement, const std::optional<QString>& known) const
{
    const std::optional<QString> text = known ? known : m_reader.text(element);
    // The same text serves to read the range and to convert it back below. A second read could
    // differ if the user typed in between, and the replacement would land elsewhere. An empty
    // range at the caret turns the replacement into an insertion.
    const std::optional<TextRange> range = text ? selectedRange(element, text) : std::nullopt;
    if (!range)
        return false;
    const OffsetUnit unit = m_reader.offsetUnit(element);
    return m_reader.replaceText(element, Span{offsetOf(*text, range->location, unit), offsetOf(*text, range->location + range->length, unit)},
                                replacement);
}

std::optional<QRect> AXElementHelpers::boundsForRange(const Element& element, TextRange range, const std::optional<QString>& known) const
{
    const std::optional<QString> text = known ? known : m_reader.text(element);
    if (!text)
        return std::nullopt;
    const OffsetUnit unit = m_reader.offsetUnit(element);
    const Span span{offsetOf(*text, range.location, unit), offsetOf(*text, range.location + range.length, unit)};
    const auto bounds = m_reader.rangeExtents(element, span);
    if (!bounds)
        return std::nullopt;
    // Turns a rectangle reported with a negative width or height into the same area with positive
    // ones.
    return bounds->normalized();
}

std::optional<Element> AXElementHelpers::elementAtPoint(QPoint point) const
{
    auto element = m_reader.elementAtPoint(point);
    if (!element)
        return std::nullopt;
    // The helper's own windows are known by process id, Wyvra's other programs by name. A missing
    // id equals no number, so the names then decide.
    if (m_reader.processId(*element) == m_ownProcessId || isInWyvra(*element))
        return std::nullopt;
    return element;
}

bool AXElementHelpers::isInFrontmostApp(const Element& element) const
{
    const auto pid = m_reader.processId(element);
    const auto front = m_reader.frontmostProcessId();
    // Both ids must be known; two unknown ones do not count as equal.
    return pid && front && *pid == *front;
}

std::optional<SelectionSnapshot> AXElementHelpers::selectionSnapshot(const Element& element, std::optional<QPoint> fallbackPoint,
                                                                     bool requireBounds) const
{
    // Comes before any reading, so a password field's text is not even fetched.
    if (isSecureField(element))
        return std::nullopt;
    const std::optional<SelectedPart> part = selectedPart(m_reader, element);
    if (!part)
        return std::nullopt;
    const qsizetype from = part->from, to = part->to;
    const QString selected = part->text.sliced(from, to - from);
    // The lower limit counts the trimmed text, the upper one the text as selected: a letter
    // between two spaces has 3 characters but only 1 once trimmed, and is refused.
    if (platform::characterCount(selected.trimmed()) < shortestSelection || platform::characterCount(selected) > longestSelection)
        return std::nullopt;
    SelectionSnapshot snapshot{element, selected, TextRange{from, to - from}, {}, false};
    const auto bounds = m_reader.rangeExtents(element, part->span);
    // A rectangle with neither width nor height counts as unreadable; one of the two is enough to
    // be used as the anchor.
    if (bounds && (bounds->normalized().width() > 0 || bounds->normalized().height() > 0)) {
        snapshot.anchor = bounds->normalized();
    } else {
        if (requireBounds || !fallbackPoint)
            return std::nullopt;
        snapshot.anchor = QRect(*fallbackPoint, QSize(1, 1));
    }
    const auto focused = m_reader.focusedElement();
    // Either is enough: the element has the focus, or it both states that it is editable and
    // offers editable text.
    snapshot.writable = (focused && *focused == element) || (m_reader.states(element).editable && m_reader.hasEditableText(element));
    return snapshot;
}

std::optional<QString> AXElementHelpers::fieldKind(const Element& element) const
{
    // Sensitive programs are refused here as well as by the checks: a password manager's form is
    // no place for the user's profile values.
    const QStringList names = programNames(element);
    // Runs before the labels are read, so a form in a listed program is not questioned about its
    // fields.
    if (listed(terminalAndEditorPrograms, names) || listed(sensitivePrograms, names))
        return std::nullopt;
    return detectFillKind(labels(element));
}

} // namespace wyvra::assistant
