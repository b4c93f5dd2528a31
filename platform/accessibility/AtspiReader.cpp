/*
 * Finds the focused element of the active program over AT-SPI and reads or edits its text,
 * selection and geometry. Focus events store the latest element; a read checks it against the
 * element's state and the active process, and falls back to a bounded walk of the program's tree
 * when no event told of the focus. Elements carry a counted libatspi object plus an identity made
 * of bus name and path, and that identity keys the per-program caches and addresses the
 * asynchronous reads. Most calls block on the other program up to the timeout, and failures come
 * back as empty or false results.
 */
#include "platform/accessibility/AtspiReader.h"

#include "platform/accessibility/ActiveWindow.h"
#include "platform/log/Log.h"

// GLib's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::platform::accessibility {

namespace {

// A busy or hung program blocks us for at most this long per call. No longer grace for programs
// new to us: libatspi counts it from when we first saw a program, not from its start, and a
// program that is reading our clipboard would keep us (and so itself) waiting all that time.
constexpr int callTimeoutMs = 1000;
constexpr int startupTimeoutMs = 0;
// The walk that finds a focus no event told us about stops after this many elements.
constexpr int mostWalkedElements = 600;

template<typename T>
struct Unref {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
// Takes over a reference the caller already owns and adds none. A borrowed pointer needs
// g_object_ref first, as elementOf does, or it would be released once too often.
template<typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Strings from libatspi are allocated by GLib, so they go back through g_free and not delete.
struct FreeString {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedString = std::unique_ptr<gchar, FreeString>;

// Runs a call that reports failure through a GError; the error is dropped and counts as nothing.
template<typename Call>
auto attempt(Call call)
{
    // GLib requires the error pointer to be null before the call; a leftover value would be taken
    // for an earlier error.
    GError* error = nullptr;
    auto result = call(&error);
    const bool failed = error != nullptr;
    if (error)
        g_error_free(error);
    // The result is passed on even after a failure. Callers that get a pointer put it under an
    // owner first and look at the flag afterwards; those that use just the first half rely on a
    // null pointer to signal failure.
    return std::pair(result, failed);
}

// Borrowed from the element, so the pointer is good for as long as some copy of that element's
// handle lives.
AtspiAccessible* accessibleOf(const Element& element)
{
    return static_cast<AtspiAccessible*>(element.handle());
}

// The program's name on the bus and the object's path; empty when libatspi does not know them.
QString identityOf(AtspiAccessible* accessible)
{
    if (!accessible)
        return {};
    AtspiObject* object = ATSPI_OBJECT(accessible);
    if (!object->app || !object->app->bus_name || !object->path)
        return {};
    // Bus name ":1.42" and path "/org/a11y/atspi/accessible/7" give
    // ":1.42:/org/a11y/atspi/accessible/7". offsetUnit, processId and readText take this string
    // apart again, so a change of format has to be made there too.
    return QString::fromUtf8(object->app->bus_name) + u':' + QString::fromUtf8(object->path);
}

Element elementOf(AtspiAccessible* accessible)
{
    const QString identity = identityOf(accessible);
    if (identity.isEmpty())
        return {};
    // The element holds a reference of its own, released with the last copy of the shared pointer.
    // Callers may therefore drop theirs, or free the event the object came from, right after this
    // returns.
    g_object_ref(accessible);
    return Element(identity, std::shared_ptr<void>(accessible, [](void* held) { g_object_unref(held); }));
}

// Takes ownership before checking for failure, so the string is freed on each path. An empty
// string is a valid answer and differs from nullopt, which stands for a failed call or a null.
std::optional<QString> textOf(gchar* owned, bool failed)
{
    OwnedString text(owned);
    if (failed || !text)
        return std::nullopt;
    return QString::fromUtf8(text.get());
}

std::optional<QRect> rectOf(AtspiRect* owned, bool failed)
{
    std::unique_ptr<AtspiRect, decltype(&g_free)> rect(owned, &g_free);
    // Negative sizes are treated as no answer. A width or height of zero passes, as a caret
    // position can have no width.
    if (failed || !rect || rect->width < 0 || rect->height < 0)
        return std::nullopt;
    return QRect(rect->x, rect->y, rect->width, rect->height);
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    // A missing state set counts as the state not being set.
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// The states libatspi keeps for a program that offers its cache can lag behind the focus events
// (Qt): a "not focused" from the cache is asked again of the program itself.
bool isFocused(AtspiAccessible* accessible)
{
    if (hasState(accessible, ATSPI_STATE_FOCUSED))
        return true;
    atspi_accessible_clear_cache(accessible);
    return hasState(accessible, ATSPI_STATE_FOCUSED);
}

} // namespace

// What else the focused element's news is made of, beside the focus events of every program. The
// text events count only from the focused element: other programs' labels and logs change all day.
constexpr std::array changeEvents{"focus:", "window:activate", "window:deactivate", "object:text-changed",
                                  "object:text-caret-moved", "object:text-selection-changed"};

// Both event listeners get the address of this object as their user data, so it must stay in place
// while they are registered. The reader keeps it on the heap and deregisters them before it is
// destroyed.
struct AtspiReader::Private {
    AtspiEventListener* listener = nullptr;
    // Non-null just while a change callback is set; watchChanges creates and releases it.
    AtspiEventListener* changeListener = nullptr;
    std::function<void()> changed;
    // The last element known to have gained the focus, from an event or a walk. It may be out of
    // date, which is why focusedElement checks it before handing it out.
    Element focused;
    std::optional<qint64> walkedFor;   // the active process the last walk looked in
    std::optional<qint64> frontSeen;   // the active process, and since when
    QElapsedTimer frontSince;
    QHash<QString, OffsetUnit> units;  // by the program's bus name
    QHash<QString, qint64> processes;  // by the program's bus name
    // The connection the reads that do not wait go out on (libatspi's own is not ours to share
    // with the event loop), made on first need; and what their answers are tied to.
    std::optional<QDBusConnection> readsBus;
    // Set before the attempt, so a bus that could not be reached is not asked for again and
    // readText stays with its blocking fallback.
    bool readsBusTried = false;
    // Parent of the pending watchers and context of their callbacks. Declared last, it is
    // destroyed first, and answers still outstanding are then dropped without calling back into a
    // reader that is gone.
    QObject answers;

    QDBusConnection* reads()
    {
        if (!readsBusTried) {
            readsBusTried = true;
            const QDBusMessage ask = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s,
                                                                    u"GetAddress"_s);
            // The accessibility bus is separate from the session bus, which merely knows its
            // address. This one call blocks for up to a second.
            const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, 1000);
            const QString address = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
                                        ? answer.arguments().constFirst().toString()
                                        : QString();
            if (!address.isEmpty()) {
                QDBusConnection connection = QDBusConnection::connectToBus(address, u"wyvra-accessibility-reads"_s);
                if (connection.isConnected())
                    readsBus = connection;
            }
        }
        return readsBus ? &*readsBus : nullptr;
    }

    static void onFocus(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Private*>(data);
        // Only gains count: around a window's activation Qt sends a field's loss after its gain, so a
        // loss is left to the check on the next read.
        const bool gained = event->source && event->detail1;
        // elementOf takes its own reference, so the stored element outlives the event freed below.
        if (gained)
            self->focused = elementOf(event->source);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
        // Called last, once the new focus is stored, so a callback that asks for the focused
        // element sees the new one. The flag was worked out earlier because the event no longer
        // exists here.
        if (gained && self->changed)
            self->changed();
    }

    static void onChange(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Private*>(data);
        const bool textNews = event->type && g_str_has_prefix(event->type, "object:text-");
        // Window and focus events pass from whichever program sent them; a text event passes if
        // its source has the identity of the stored focus. Identities are compared and not
        // pointers, and this must happen before the event is freed.
        const bool news = !textNews || (self->focused && identityOf(event->source) == self->focused.identity());
        g_boxed_free(ATSPI_TYPE_EVENT, event);
        if (news && self->changed)
            self->changed();
    }

    // The focused element of the active program, looked for when no event said (the helper started
    // after the focus moved there): a bounded walk over what the program shows.
    Element walk(qint64 pid)
    {
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop)
            return {};
        const auto [apps, appsFailed] = attempt([&](GError** e) { return atspi_accessible_get_child_count(desktop.get(), e); });
        // One budget for the whole walk, handed down by reference: if several entries on the
        // desktop belong to the same process, they share it.
        int budget = mostWalkedElements;
        for (int i = 0; !appsFailed && i < apps; ++i) {
            Ref<AtspiAccessible> app(attempt([&](GError** e) { return atspi_accessible_get_child_at_index(desktop.get(), i, e); }).first);
            // A program can leave the bus between the count and this call, so a missing child is
            // skipped and does not end the walk.
            if (!app)
                continue;
            const auto [appPid, failed] = attempt([&](GError** e) { return atspi_accessible_get_process_id(app.get(), e); });
            if (failed || qint64(appPid) != pid)
                continue;
            if (Element found = search(app.get(), budget, 0))
                return found;
        }
        return {};
    }

    // Depth-first search that returns the first focused descendant. Depth 0 is the application
    // object, depth 1 its windows, and deeper levels are their contents.
    Element search(AtspiAccessible* node, int& budget, int depth)
    {
        // Paid before the node is asked for anything. Starting from 600, the 600th node brings the
        // budget to 0 and is still examined, after which the loops below stop. The depth limit
        // also ends the recursion if a program reports a cyclic tree.
        if (--budget < 0 || depth > 40)
            return {};
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
        // The application object itself is not accepted as the focus, even if it claims the state.
        if (depth > 0 && states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return elementOf(node);
        // From depth 2 on, a branch that is not showing is skipped with all its children, which
        // saves budget on hidden pages and closed menus. Windows are entered whatever they report,
        // and so is a node whose states could not be read.
        if (depth > 1 && states && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
            return {};
        const auto [count, failed] = attempt([&](GError** e) { return atspi_accessible_get_child_count(node, e); });
        for (int i = 0; !failed && i < count && budget > 0; ++i) {
            Ref<AtspiAccessible> child(attempt([&](GError** e) { return atspi_accessible_get_child_at_index(node, i, e); }).first);
            if (!child)
                continue;
            if (Element found = search(child.get(), budget, depth + 1))
                return found;
        }
        return {};
    }
};

std::unique_ptr<AtspiReader> AtspiReader::connect()
{
    const int status = atspi_init();
    // atspi_init returns 0 on success and 1 when it was already initialised; both leave the
    // library usable.
    if (status != 0 && status != 1) {
        log::error(log::core(), u"[WyvraAssistant] the accessibility bus cannot be reached (%1)"_s.arg(status));
        return nullptr;
    }
    atspi_set_timeout(callTimeoutMs, startupTimeoutMs);
    std::unique_ptr<AtspiReader> reader(new AtspiReader());
    // The listener keeps a raw pointer to Private. That address stays the same when the returned
    // unique_ptr is moved.
    reader->d->listener = atspi_event_listener_new(&Private::onFocus, reader->d.get(), nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(reader->d->listener, "object:state-changed:focused", &error)) {
        log::error(log::core(), u"[WyvraAssistant] focus events cannot be followed: %1"_s.arg(QString::fromUtf8(error ? error->message : "")));
        if (error)
            g_error_free(error);
        // Destroying the half-built reader here runs its destructor, which releases the listener.
        return nullptr;
    }
    return reader;
}

AtspiReader::AtspiReader()
    : d(std::make_unique<Private>())
{
}

AtspiReader::~AtspiReader()
{
    // An empty callback deregisters and releases the change listener. Both listeners have to be
    // gone before d is destroyed, since their callbacks write through a raw pointer to it.
    watchChanges({});
    if (d->listener) {
        atspi_event_listener_deregister(d->listener, "object:state-changed:focused", nullptr);
        g_object_unref(d->listener);
    }
}

bool AtspiReader::watchChanges(std::function<void()> changed)
{
    // onFocus uses this callback too, so focus gains are reported through it along with the change
    // events. Replacing one callback with another leaves the existing registrations as they are.
    d->changed = std::move(changed);
    // Registered only while someone listens: every program on the bus starts sending these then.
    if (d->changed && !d->changeListener) {
        d->changeListener = atspi_event_listener_new(&Private::onChange, d.get(), nullptr);
        for (const char* type : changeEvents) {
            GError* error = nullptr;
            // A type that cannot be registered is logged and the loop goes on, so the remaining
            // ones still deliver.
            if (!atspi_event_listener_register(d->changeListener, type, &error)) {
                log::error(log::core(), u"[WyvraAssistant] %1 events cannot be followed: %2"_s.arg(QString::fromLatin1(type),
                                                                                                  QString::fromUtf8(error ? error->message : "")));
                if (error)
                    g_error_free(error);
            }
        }
    } else if (!d->changed && d->changeListener) {
        for (const char* type : changeEvents)
            atspi_event_listener_deregister(d->changeListener, type, nullptr);
        g_object_unref(d->changeListener);
        d->changeListener = nullptr;
    }
    return true;
}

// Checks the remembered focus first and walks the active program as a last resort. An empty result
// can be temporary: during the first second after a program comes to the front, a later call may
// still find the focus through an event or the walk.
std::optional<Element> AtspiReader::focusedElement()
{
    const std::optional<qint64> front = frontmostProcessId();
    if (d->focused) {
        AtspiAccessible* accessible = accessibleOf(d->focused);
        const std::optional<qint64> pid = processId(d->focused);
        if (pid && isFocused(accessible)) {
            // Without a known active process, as on Wayland, the focus events alone decide. If the
            // element is still focused but another process is in front, it is kept and the search
            // goes on below for the front program.
            if (!front || *pid == *front)
                return d->focused;
        } else {
            d->focused = {};   // gone, or no longer focused: look for the focus once more
            d->walkedFor.reset();
        }
    }
    if (!front) {
        // Forgetting the last walk lets the same program be walked again once an active process is
        // known.
        d->walkedFor.reset();
        return std::nullopt;
    }
    // Once per activation of a program whose focus we did not hear about within a second (its
    // focus event usually comes first; a walk of a large program is not free).
    if (d->frontSeen != front) {
        // The first call always gets here, because frontSeen starts empty and front is set by now;
        // the timer is therefore running before elapsed() is read. With a new program first seen
        // at 0 ms, a call at 400 ms returns nothing and one at 1000 ms walks.
        d->frontSeen = front;
        d->frontSince.restart();
    }
    if (d->walkedFor == front || d->frontSince.elapsed() < 1000)
        return std::nullopt;
    // Noted before the walk, so a fruitless one counts as well and is not repeated on each read
    // while the program stays in front.
    d->walkedFor = front;
    if (Element found = d->walk(*front)) {
        d->focused = found;
        return found;
    }
    return std::nullopt;
}

Role AtspiReader::role(const Element& element)
{
    const auto [role, failed] = attempt([&](GError** e) { return atspi_accessible_get_role(accessibleOf(element), e); });
    // A role that cannot be read is reported like one outside the list below, so callers cannot
    // tell the two apart.
    if (failed)
        return Role::other;
    switch (role) {
    case ATSPI_ROLE_TEXT: return Role::text;
    case ATSPI_ROLE_ENTRY: return Role::entry;
    case ATSPI_ROLE_PASSWORD_TEXT: return Role::passwordText;
    case ATSPI_ROLE_COMBO_BOX: return Role::comboBox;
    case ATSPI_ROLE_TERMINAL: return Role::terminal;
    case ATSPI_ROLE_DOCUMENT_TEXT: return Role::documentText;
    case ATSPI_ROLE_PARAGRAPH: return Role::paragraph;
    case ATSPI_ROLE_SPIN_BUTTON: return Role::spinButton;
    default: return Role::other;
    }
}

// The text is localized and so suits display; role() gives a value that can be compared.
std::optional<QString> AtspiReader::roleName(const Element& element)
{
    const auto [text, failed] = attempt([&](GError** e) { return atspi_accessible_get_localized_role_name(accessibleOf(element), e); });
    return textOf(text, failed);
}

std::optional<QString> AtspiReader::name(const Element& element)
{
    const auto [text, failed] = attempt([&](GError** e) { return atspi_accessible_get_name(accessibleOf(element), e); });
    return textOf(text, failed);
}

std::optional<QString> AtspiReader::description(const Element& element)
{
    const auto [text, failed] = attempt([&](GError** e) { return atspi_accessible_get_description(accessibleOf(element), e); });
    return textOf(text, failed);
}

std::optional<QString> AtspiReader::attribute(const Element& element, const QString& name)
{
    const auto [table, failed] = attempt([&](GError** e) { return atspi_accessible_get_attributes(accessibleOf(element), e); });
    // Owns the table whatever the failure flag says. The strings inside belong to it, so the value
    // is copied into a QString before it goes.
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(table, &g_hash_table_unref);
    if (!failed && attributes) {
        const QByteArray key = name.toUtf8();
        if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), key.constData())))
            return QString::fromUtf8(value);
    }
    // The accessible id has a call of its own in AT-SPI. It is asked when the attributes hold no
    // "id", and an empty one counts as absent.
    if (name == u"id"_s) {
        const auto [id, idFailed] = attempt([&](GError** e) { return atspi_accessible_get_accessible_id(accessibleOf(element), e); });
        auto found = textOf(id, idFailed);
        if (found && !found->isEmpty())
            return found;
    }
    return std::nullopt;
}

States AtspiReader::states(const Element& element)
{
    // The flags come from a single state set, fetched once. If there is none, a default States is
    // returned, which looks the same as an element with nothing set.
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(accessibleOf(element)));
    if (!set)
        return {};
    return States{.focused = bool(atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED)),
                  .editable = bool(atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE)),
                  .multiLine = bool(atspi_state_set_contains(set.get(), ATSPI_STATE_MULTI_LINE)),
                  .singleLine = bool(atspi_state_set_contains(set.get(), ATSPI_STATE_SINGLE_LINE)),
                  .showing = bool(atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING))};
}

OffsetUnit AtspiReader::offsetUnit(const Element& element)
{
    // Qt hands AT-SPI its QString positions unconverted. The toolkit is a property of the program,
    // asked of its root once per program.
    const QString program = element.identity().section(u':', 0, -2);
    // The key is the identity without its last colon-separated part:
    // ":1.42:/org/a11y/atspi/accessible/7" becomes ":1.42". Object paths contain no colon, so the
    // last one is the separator.
    const auto known = d->units.constFind(program);
    if (known != d->units.cend())
        return *known;
    Ref<AtspiAccessible> app(attempt([&](GError** e) { return atspi_accessible_get_application(accessibleOf(element), e); }).first);
    // Failures return the default without storing it, so the next call asks again. Just an
    // answered toolkit name settles the unit for the program.
    if (!app)
        return OffsetUnit::characters;
    const auto [name, failed] = attempt([&](GError** e) { return atspi_accessible_get_toolkit_name(app.get(), e); });
    if (failed)
        return OffsetUnit::characters;
    const OffsetUnit unit = textOf(name, failed) == u"Qt"_s ? OffsetUnit::utf16 : OffsetUnit::characters;
    d->units.insert(program, unit);
    return unit;
}

bool AtspiReader::hasEditableText(const Element& element)
{
    // Tests whether the object offers the interface. Whether the field accepts input at the moment
    // is a separate matter, told by the editable flag in states().
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessibleOf(element)));
    return editable != nullptr;
}

std::optional<QString> AtspiReader::text(const Element& element)
{
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessibleOf(element)));
    if (!text)
        return std::nullopt;
    // -1 reads to the end in one call (GTK and Qt both take it).
    const auto [content, failed] = attempt([&](GError** e) { return atspi_text_get_text(text.get(), 0, -1, e); });
    return textOf(content, failed);
}

// Reads the text without blocking where it can. The callback may run before this returns, when the
// fallback is taken, or later from the event loop, so callers must be ready for both. It gets
// nullopt on an error or timeout.
void AtspiReader::readText(const Element& element, std::function<void(std::optional<QString>)> done)
{
    // The element's identity is the program's bus name, ':', then the object's path.
    const QString identity = element.identity();
    // Searching from index 1 skips the colon a unique bus name starts with. In ":1.42:/org/x" the
    // separator is at 5, so left(5) is ":1.42" and mid(6) is "/org/x".
    const qsizetype split = identity.indexOf(u":/"_s, 1);
    QDBusConnection* bus = split > 0 ? d->reads() : nullptr;
    if (!bus) {
        done(text(element));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(identity.left(split), identity.mid(split + 1), u"org.a11y.atspi.Text"_s,
                                                       u"GetText"_s);
    // Start and end offset, as in text(): from 0 to the end. Both must go out as 32-bit integers,
    // which plain int literals do.
    call << 0 << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, callTimeoutMs), &d->answers);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &d->answers, [done = std::move(done)](QDBusPendingCallWatcher* answered) {
        // The watcher is emitting the signal right now, so its deletion is put off until control
        // is back in the event loop.
        answered->deleteLater();
        const QDBusPendingReply<QString> reply = *answered;
        // A reply whose type is not a string also counts as an error here.
        done(reply.isError() ? std::nullopt : std::optional(reply.value()));
    });
}

std::optional<Span> AtspiReader::selection(const Element& element)
{
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessibleOf(element)));
    if (!text)
        return std::nullopt;
    const auto [count, countFailed] = attempt([&](GError** e) { return atspi_text_get_n_selections(text.get(), e); });
    // Looks at the first selection and ignores further ones. No selection, a failed call and an
    // empty range all give nullopt; the position of a bare caret comes from caretOffset().
    if (countFailed || count <= 0)
        return std::nullopt;
    const auto [range, failed] = attempt([&](GError** e) { return atspi_text_get_selection(text.get(), 0, e); });
    std::unique_ptr<AtspiRange, decltype(&g_free)> owned(range, &g_free);
    if (failed || !owned || owned->end_offset <= owned->start_offset)
        return std::nullopt;
    // Offsets are passed on in the program's own counting, which offsetUnit() tells; they are not
    // converted here.
    return Span{owned->start_offset, owned->end_offset};
}

std::optional<int> AtspiReader::caretOffset(const Element& element)
{
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessibleOf(element)));
    if (!text)
        return std::nullopt;
    const auto [offset, failed] = attempt([&](GError** e) { return atspi_text_get_caret_offset(text.get(), e); });
    // A negative offset means the program has no caret to report, so it is not passed on as a
    // position.
    if (failed || offset < 0)
        return std::nullopt;
    return offset;
}

std::optional<QRect> AtspiReader::extents(const Element& element)
{
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessibleOf(element)));
    if (!component)
        return std::nullopt;
    // Screen coordinates, the same system elementAtPoint expects and rangeExtents returns.
    const auto [rect, failed] = attempt([&](GError** e) { return atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, e); });
    return rectOf(rect, failed);
}

std::optional<QRect> AtspiReader::rangeExtents(const Element& element, Span range)
{
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessibleOf(element)));
    if (!text)
        return std::nullopt;
    const auto [rect, failed] = attempt([&](GError** e) {
        return atspi_text_get_range_extents(text.get(), range.start, range.end, ATSPI_COORD_TYPE_SCREEN, e);
    });
    return rectOf(rect, failed);
}

bool AtspiReader::setText(const Element& element, const QString& text)
{
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessibleOf(element)));
    if (!editable)
        return false;
    // Held in a variable so that the bytes stay alive while the call uses the raw pointer.
    const QByteArray utf8 = text.toUtf8();
    const auto [done, failed] = attempt([&](GError** e) { return atspi_editable_text_set_text_contents(editable.get(), utf8.constData(), e); });
    return !failed && done;
}

bool AtspiReader::setSelection(const Element& element, Span range)
{
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessibleOf(element)));
    // The range must not be reversed or negative; its upper end is left to the program to judge.
    if (!text || range.start < 0 || range.end < range.start)
        return false;
    if (range.start == range.end) {
        // An empty selection is the caret; a selection left over would still be replaced.
        const auto [count, countFailed] = attempt([&](GError** e) { return atspi_text_get_n_selections(text.get(), e); });
        // Goes from the last to the first because removing one shifts the numbers of those after
        // it: with three selections the order is 2, 1, 0.
        for (int i = countFailed ? 0 : count - 1; i >= 0; --i)
            attempt([&](GError** e) { return atspi_text_remove_selection(text.get(), i, e); });
        const auto [done, failed] = attempt([&](GError** e) { return atspi_text_set_caret_offset(text.get(), range.start, e); });
        return !failed && done;
    }
    // An existing first selection is moved to the new range; adding would ask for a second one
    // beside it. If the count cannot be read, adding is tried.
    const auto [count, countFailed] = attempt([&](GError** e) { return atspi_text_get_n_selections(text.get(), e); });
    const auto [done, failed] = attempt([&](GError** e) {
        return !countFailed && count > 0 ? atspi_text_set_selection(text.get(), 0, range.start, range.end, e)
                                         : atspi_text_add_selection(text.get(), range.start, range.end, e);
    });
    return !failed && done;
}

bool AtspiReader::replaceText(const Element& element, Span range, const QString& text)
{
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessibleOf(element)));
    if (!editable || range.start < 0 || range.end < range.start)
        return false;
    // An empty range has nothing to delete, which makes the call a plain insertion at range.start.
    // After a deletion the same offset marks the gap, so the insertion below needs no adjustment.
    if (range.end > range.start) {
        const auto [deleted, failed] = attempt([&](GError** e) {
            return atspi_editable_text_delete_text(editable.get(), range.start, range.end, e);
        });
        if (failed || !deleted)
            return false;
    }
    // With no new text the deletion was the whole job.
    if (text.isEmpty())
        return true;
    // The two units differ for text beyond ASCII: an "é" followed by an emoji outside the basic
    // plane takes 2 + 4 = 6 bytes in UTF-8 but 1 + 2 = 3 units in UTF-16.
    const QByteArray utf8 = text.toUtf8();
    // The length is in bytes for GTK; Qt cuts or pads its QString to it, so it gets UTF-16 units.
    const int length = offsetUnit(element) == OffsetUnit::utf16 ? int(text.size()) : int(utf8.size());
    const auto [inserted, failed] = attempt([&](GError** e) {
        return atspi_editable_text_insert_text(editable.get(), range.start, utf8.constData(), length, e);
    });
    return !failed && inserted;
}

std::optional<Element> AtspiReader::elementAtPoint(QPoint point)
{
    const auto front = frontmostProcessId();
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    // The active process is needed to choose the program, so without one there is no answer,
    // whatever lies under the point.
    if (!front || !desktop)
        return std::nullopt;
    const auto [apps, appsFailed] = attempt([&](GError** e) { return atspi_accessible_get_child_count(desktop.get(), e); });
    for (int i = 0; !appsFailed && i < apps; ++i) {
        Ref<AtspiAccessible> app(attempt([&](GError** e) { return atspi_accessible_get_child_at_index(desktop.get(), i, e); }).first);
        if (!app || attempt([&](GError** e) { return atspi_accessible_get_process_id(app.get(), e); }).first != *front)
            continue;
        const auto [windows, failed] = attempt([&](GError** e) { return atspi_accessible_get_child_count(app.get(), e); });
        for (int w = 0; !failed && w < windows; ++w) {
            Ref<AtspiAccessible> node(attempt([&](GError** e) { return atspi_accessible_get_child_at_index(app.get(), w, e); }).first);
            // Descends from the window one hit at a time, as a component may name just its direct
            // child at the point. The limit of 40 steps ends a descent that does not settle.
            for (int depth = 0; node && depth < 40; ++depth) {
                Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node.get()));
                if (!component)
                    break;
                Ref<AtspiAccessible> inner(attempt([&](GError** e) {
                    return atspi_component_get_accessible_at_point(component.get(), point.x(), point.y(), ATSPI_COORD_TYPE_SCREEN, e);
                }).first);
                // Nothing further inside, or the node naming itself, means the innermost element
                // is reached. At depth 0 that would be the bare window, which is not taken as a
                // hit; the next window is tried instead.
                if (!inner || inner.get() == node.get()) {
                    if (depth > 0)
                        return elementOf(node.get());
                    break;
                }
                node = std::move(inner);
            }
        }
    }
    return std::nullopt;
}

std::optional<Element> AtspiReader::parent(const Element& element)
{
    Ref<AtspiAccessible> up(attempt([&](GError** e) { return atspi_accessible_get_parent(accessibleOf(element), e); }).first);
    if (!up)
        return std::nullopt;
    Element parent = elementOf(up.get());
    // A parent without a bus name or path has no usable identity, so it is reported as no parent.
    // Climbing callers can stop there.
    return parent.identity().isEmpty() ? std::nullopt : std::optional(parent);
}

std::optional<qint64> AtspiReader::processId(const Element& element)
{
    // The process behind a bus connection never changes; libatspi asks the bus every time.
    const QString program = element.identity().section(u':', 0, -2);
    if (const auto known = d->processes.constFind(program); known != d->processes.cend())
        return *known;
    const auto [pid, failed] = attempt([&](GError** e) { return atspi_accessible_get_process_id(accessibleOf(element), e); });
    // A pid of 0 is treated as unknown. Neither it nor a failure is stored, so the program is
    // asked again next time.
    if (failed || pid == 0)
        return std::nullopt;
    d->processes.insert(program, qint64(pid));
    return qint64(pid);
}

std::optional<QString> AtspiReader::applicationName(const Element& element)
{
    // The name comes from the application object at the root of the tree; name() would give the
    // element's own label.
    Ref<AtspiAccessible> app(attempt([&](GError** e) { return atspi_accessible_get_application(accessibleOf(element), e); }).first);
    if (!app)
        return std::nullopt;
    const auto [text, failed] = attempt([&](GError** e) { return atspi_accessible_get_name(app.get(), e); });
    return textOf(text, failed);
}

std::optional<qint64> AtspiReader::frontmostProcessId()
{
    // Comes from the X window manager and not from AT-SPI, so it can be empty while focus events
    // still arrive; focusedElement allows for that.
    return ActiveWindow::processId();
}

} // namespace wyvra::platform::accessibility
