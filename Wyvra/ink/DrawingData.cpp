// The stored form of a drawing: Base64 of an ink document ("wyvra-ink", version 1, of the sketch
// kind) holding the drawing's strokes as sampled points in tenths, so that storage, sync and export
// read one format. Points are a canvas point each (scale 1).
#include "Wyvra/ink/Drawing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra {

namespace {

// Used by strokeOf when a stroke has no time list or one of the wrong length: point i then gets i
// times this, so the fourth point lies at 0.024 s. It also spaces the second point given to a dot.
constexpr double pointStep = 0.008; // seconds between points whose times were not kept

// Parallel lists for one stroke about to be written: the same index in each is the same point.
// Locations and sizes are in points with the stroke's transform already applied, times in
// milliseconds. A point is either added to all four lists or left out of all.
struct Collected {
    QList<double> x, y, size, time;
};

void appendInteger(std::string& out, std::int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, so the buffer cannot overflow.
    // to_chars writes no terminating zero, hence the length taken from the end pointer.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, size_t(end - buffer));
}

// The shortest text that reads back to the same double; a whole number without ".0".
void appendNumber(std::string& out, double value)
{
    // Below 1e15 every whole double converts to a 64-bit integer exactly; larger values and
    // fractions go through the shortest-digits form below.
    if (value == std::floor(value) && std::abs(value) < 1e15) {
        appendInteger(out, std::int64_t(value));
        return;
    }
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, size_t(end - buffer));
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. The cast is defined
// only for results that fit 64 bits, so NaN and infinity have to be filtered out before the call.
std::int64_t roundedHalfAway(double value)
{
    return std::int64_t(std::round(value));
}

// The key is written as it stands, so it must not need JSON escaping. An empty list gives an empty
// array.
template <typename Values>
void appendList(std::string& out, const char* key, const Values& values)
{
    out += '"';
    out += key;
    out += "\":[";
    bool first = true;
    for (std::int64_t value : values) {
        if (!first)
            out += ',';
        first = false;
        appendInteger(out, value);
    }
    out += ']';
}

// Each value is rounded to tenths first and the differences are taken between the rounded values,
// so rounding errors do not add up along the stroke. For 1.26, 1.5, 1.4 the tenths are 13, 15, 14
// and the list is 13, 2, -1; the first entry counts from zero.
std::vector<std::int64_t> deltaTenths(const QList<double>& values)
{
    std::vector<std::int64_t> out;
    out.reserve(size_t(values.size()));
    std::int64_t previous = 0;
    for (double value : values) {
        const double tenfold = value * 10;
        // A value that is not finite or is too large repeats the one before it, giving a delta of
        // 0, so the list keeps its length and x and y stay paired.
        const std::int64_t current = std::isfinite(tenfold) && std::abs(tenfold) < 1e15 ? roundedHalfAway(tenfold) : previous;
        out.push_back(current - previous);
        previous = current;
    }
    return out;
}

// Writes red, green, blue, then alpha, the order colorOf takes apart again; opaque black is
// #000000FF. Components are clamped to 0 to 1 before scaling, since a colour from an extended
// range can lie outside it.
QString hexColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    auto component = [](float value) { return value > 0 ? int(std::lround(std::min(value, 1.0f) * 255)) : 0; };
    return QString::asprintf("#%02X%02X%02X%02X", component(rgb.redF()), component(rgb.greenF()), component(rgb.blueF()),
                             component(rgb.alphaF()));
}

// Takes eight hex digits with or without the leading #. Any other length, or digits that do not
// parse, gives opaque black, so a bad colour does not make the stroke unreadable.
QColor colorOf(QString text)
{
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    bool ok = false;
    const uint value = text.size() == 8 ? text.toUInt(&ok, 16) : 0;
    if (!ok)
        return QColor(0, 0, 0, 255);
    return QColor(int(value >> 24), int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

// strokeOf holds the reverse mapping and takes any unknown name for a pen. A new ink type
// therefore needs a name here and a branch there, or it reads back as pen.
const char* toolName(InkType ink)
{
    switch (ink) {
    case InkType::marker:
        return "marker";
    case InkType::pencil:
        return "pencil";
    case InkType::pen:
        break;
    }
    return "pen";
}

// One stroke object, its keys in the format's order.
void appendStroke(std::string& out, const Stroke& stroke, const Collected& c)
{
    // The stroke's one width is the median of its point sizes in hundredths, the upper one of the
    // middle two for an even count. When that rounds to zero the largest size is used instead, and
    // at least 0.01, because the pressures below divide by it.
    double width = 1;
    if (!c.size.isEmpty()) {
        QList<double> sorted = c.size;
        std::sort(sorted.begin(), sorted.end());
        width = std::round(sorted[sorted.size() / 2] * 100) / 100;
        if (!(width > 0))
            width = std::max(std::round(sorted.back() * 100) / 100, 0.01);
    }
    width = std::min(width, 500.0);
    std::vector<std::int64_t> pressures;
    pressures.reserve(size_t(c.size.size()));
    bool allNeutral = true;
    // A point's size is kept as a pressure relative to the width, 50 meaning equal to it. Sizes 4,
    // 5, 6 give width 5 and pressures 40, 50, 60, and strokeOf turns 40 back into 5 * 40 / 50 = 4.
    // The clamp at 100 means a point thicker than twice the width reads back as twice the width.
    for (double size : c.size) {
        const double quotient = size * 50 / width;
        const std::int64_t p = std::isfinite(quotient) ? std::clamp<std::int64_t>(roundedHalfAway(quotient), 0, 100) : 50;
        allNeutral = allNeutral && p == 50;
        pressures.push_back(p);
    }
    out += "{\"color\":\"";
    out += hexColor(stroke.color).toStdString();
    out += "\",";
    // When every pressure is 50 the list is left out; strokeOf assumes 50 for each point of a
    // stroke without it.
    if (!allNeutral && !c.size.isEmpty()) {
        appendList(out, "p", pressures);
        out += ',';
    }
    if (c.time.size() == c.x.size()) {
        std::vector<std::int64_t> times;
        times.reserve(size_t(c.time.size()));
        // Times may not run backwards: kept holds the largest time so far, and a smaller or
        // non-finite one repeats it. Times 0, 8, 5, 20 become 0, 8, 8, 20 and are written as the
        // deltas 0, 8, 0, 12.
        std::int64_t kept = 0, previous = 0;
        for (double time : c.time) {
            const std::int64_t rounded = std::isfinite(time) ? roundedHalfAway(time) : kept;
            kept = std::max(kept, rounded);
            times.push_back(kept - previous);
            previous = kept;
        }
        appendList(out, "t", times);
        out += ',';
    }
    out += "\"tool\":\"";
    out += toolName(stroke.ink);
    out += "\",\"width\":";
    appendNumber(out, width);
    out += ',';
    appendList(out, "x", deltaTenths(c.x));
    out += ',';
    appendList(out, "y", deltaTenths(c.y));
    out += '}';
}

// A stroke as the text gives it, before it is drawn.
struct RawStroke {
    std::string color;
    std::string tool;
    double width = 0;
    // x and y are deltas in tenths of a point and t deltas in milliseconds, while p holds plain
    // values, not deltas. The flags below tell an absent list from an empty one, so that
    // stackedData writes only the lists it was given.
    std::vector<std::int64_t> x, y, p, t;
    bool hasP = false, hasT = false;
};

// Undoes deltaTenths: 13, 2, -1 gives 1.3, 1.5, 1.4. The sum stays an integer and is divided anew
// for each point, so no floating-point error builds up.
QList<double> runningTenths(const std::vector<std::int64_t>& deltas)
{
    QList<double> out;
    out.reserve(qsizetype(deltas.size()));
    std::int64_t sum = 0;
    for (std::int64_t delta : deltas) {
        sum += delta;
        out.append(double(sum) / 10);
    }
    return out;
}

// Turns the stored samples into a drawable stroke. It fails only when x is empty or x and y differ
// in length; p or t of the wrong length is ignored and defaults take its place.
std::optional<Stroke> strokeOf(const RawStroke& ink)
{
    const QList<double> xs = runningTenths(ink.x);
    const QList<double> ys = runningTenths(ink.y);
    if (xs.isEmpty() || xs.size() != ys.size())
        return std::nullopt;
    const qsizetype n = xs.size();
    const bool usePressure = ink.hasP && qsizetype(ink.p.size()) == n;
    std::vector<std::int64_t> times;
    if (ink.hasT && qsizetype(ink.t.size()) == n) {
        std::int64_t sum = 0;
        for (std::int64_t delta : ink.t)
            times.push_back(sum += delta);
    }
    const double width = ink.width;
    Stroke stroke;
    stroke.ink = ink.tool == "marker" ? InkType::marker : ink.tool == "pencil" ? InkType::pencil : InkType::pen;
    stroke.color = colorOf(QString::fromStdString(ink.color));
    QList<InkPoint> points(n);
    for (qsizetype i = 0; i < n; ++i) {
        const double g = usePressure ? double(ink.p[size_t(i)]) : 50;
        InkPoint& point = points[i];
        point.location = QPointF(xs[i], ys[i]);
        point.timeOffset = times.empty() ? double(i) * pointStep : double(times[size_t(i)]) / 1000;
        point.size = QSizeF(width * g / 50, width * g / 50);
        point.force = g / 50;
    }
    // The stored points lie on the curve, whereas a stroke keeps B-spline control points. Using
    // the samples directly as control points would pull the curve inwards a little on each store
    // and read.
    points = Stroke::controlPointsThrough(points);
    // A path whose points all coincide has no length, so its last point is moved 0.01 to the
    // right, or a second point is added when there is just one. The added point's time is at least
    // 0.008 s after the first. The shift is a tenth of the stored unit and rounds away when the
    // stroke is written again.
    bool dot = true;
    for (const InkPoint& point : points)
        dot = dot && point.location == points.front().location;
    if (dot) {
        InkPoint extra = points.back();
        extra.location = points.front().location + QPointF(0.01, 0);
        extra.timeOffset = std::max(points.back().timeOffset, points.front().timeOffset + pointStep);
        if (points.size() == 1)
            points.append(extra);
        else
            points.back() = extra;
    }
    stroke.points = points;
    return stroke;
}

struct RawDocument {
    std::string format;
    std::string kind;
    std::int64_t v = 0;
    double w = 0;
    std::vector<RawStroke> strokes;
};

// Both readers end here, so the rules on what counts as a drawing are in one place. One unusable
// stroke rejects the whole document, while an empty stroke list is a valid, empty drawing. The
// width w only has to be positive; nothing is scaled by it.
std::optional<Drawing> drawingOf(const RawDocument& document)
{
    if (document.format != "wyvra-ink" || document.kind != "sketch" || document.v != 1 || !(document.w > 0))
        return std::nullopt;
    Drawing drawing;
    drawing.strokes.reserve(qsizetype(document.strokes.size()));
    for (const RawStroke& raw : document.strokes) {
        auto stroke = strokeOf(raw);
        if (!stroke)
            return std::nullopt;
        drawing.strokes.append(std::move(*stroke));
    }
    return drawing;
}

// Reads the text with nlohmann-json: every JSON the format allows.
std::optional<RawDocument> readGeneral(const QByteArray& data)
{
    // A missing key makes at() throw and a value of the wrong type makes get() throw; both are
    // json exceptions, as are syntax errors, so each ends as no document. A number such as 12.0 is
    // accepted as the integer 12 here.
    try {
        const auto document = nlohmann::json::parse(data.begin(), data.end());
        if (!document.is_object())
            return std::nullopt;
        RawDocument raw;
        raw.format = document.at("format").get<std::string>();
        raw.kind = document.at("kind").get<std::string>();
        raw.v = document.at("v").get<std::int64_t>();
        raw.w = document.at("w").get<double>();
        for (const auto& ink : document.at("strokes")) {
            RawStroke stroke;
            stroke.color = ink.at("color").get<std::string>();
            stroke.tool = ink.at("tool").get<std::string>();
            stroke.width = ink.at("width").get<double>();
            stroke.x = ink.at("x").get<std::vector<std::int64_t>>();
            stroke.y = ink.at("y").get<std::vector<std::int64_t>>();
            if (auto p = ink.find("p"); p != ink.end()) {
                stroke.p = p->get<std::vector<std::int64_t>>();
                stroke.hasP = true;
            }
            if (auto t = ink.find("t"); t != ink.end()) {
                stroke.t = t->get<std::vector<std::int64_t>>();
                stroke.hasT = true;
            }
            raw.strokes.push_back(std::move(stroke));
        }
        return raw;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Reads the text as this codec writes it (no escapes, whole numbers in the lists), fast; gives up
// on anything else, which the general reader then decides.
class FastReader {
public:
    // Keeps pointers into the array's bytes without copying them, so the data must outlive the
    // reader. The position only moves forward and is not restored after a failure, so one reader
    // serves one read().
    explicit FastReader(const QByteArray& data)
        : m_at(data.constData())
        , m_end(data.constData() + data.size())
    {
    }

    std::optional<RawDocument> read()
    {
        RawDocument document;
        bool format = false, kind = false, v = false, w = false, strokes = false;
        // Each branch assigns its parser's result to a flag and returns it: a failed value stops
        // the whole read, and the flags left false show which required keys were missing. Unknown
        // keys are stepped over, as is h, which is written but not needed for reading.
        const bool ok = object([&](std::string_view key) {
            if (key == "format")
                return format = string(document.format);
            if (key == "kind")
                return kind = string(document.kind);
            if (key == "v")
                return v = integer(document.v);
            if (key == "w")
                return w = number(document.w);
            if (key == "strokes")
                return strokes = array([&] {
                    RawStroke stroke;
                    bool color = false, tool = false, width = false, x = false, y = false;
                    const bool read = object([&](std::string_view field) {
                        if (field == "color")
                            return color = string(stroke.color);
                        if (field == "tool")
                            return tool = string(stroke.tool);
                        if (field == "width")
                            return width = number(stroke.width);
                        if (field == "x")
                            return x = integers(stroke.x);
                        if (field == "y")
                            return y = integers(stroke.y);
                        if (field == "p")
                            return stroke.hasP = integers(stroke.p);
                        if (field == "t")
                            return stroke.hasT = integers(stroke.t);
                        return skip();
                    });
                    if (!read || !color || !tool || !width || !x || !y)
                        return false;
                    document.strokes.push_back(std::move(stroke));
                    return true;
                });
            return skip();
        });
        // Only white space may follow the closing brace; other trailing text makes the read fail.
        space();
        if (!ok || m_at != m_end || !format || !kind || !v || !w || !strokes)
            return std::nullopt;
        return document;
    }

private:
    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool take(char c)
    {
        space();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        space();
        return m_at < m_end && *m_at == c;
    }
    // Calls member with each key, positioned just after the colon; member has to consume exactly
    // the value. A comma before the closing brace fails, because another key is then expected.
    template <typename Member>
    bool object(Member&& member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            std::string key;
            if (!string(key) || !take(':') || !member(std::string_view(key)))
                return false;
        } while (take(','));
        return take('}');
    }
    template <typename Element>
    bool array(Element&& element)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            if (!element())
                return false;
        } while (take(','));
        return take(']');
    }
    bool string(std::string& out)
    {
        if (!take('"'))
            return false;
        const char* start = m_at;
        while (m_at < m_end && *m_at != '"') {
            // An escape would need decoding, so the text is left to the general reader. That lets
            // the bytes between the quotes be copied as they are.
            if (*m_at == '\\' || static_cast<unsigned char>(*m_at) < 0x20)
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        out.assign(start, size_t(m_at - start));
        ++m_at;
        return true;
    }
    bool integer(std::int64_t& out)
    {
        space();
        const auto [end, error] = std::from_chars(m_at, m_end, out);
        // from_chars would stop at the point of 12.5 and report 12. A fraction or exponent is
        // refused instead, and the general reader decides what the number means.
        if (error != std::errc() || (end < m_end && (*end == '.' || *end == 'e' || *end == 'E')))
            return false;
        m_at = end;
        return true;
    }
    bool number(double& out)
    {
        space();
        if (m_at < m_end && (*m_at == '+' || *m_at == 'i' || *m_at == 'n' || *m_at == 'I' || *m_at == 'N'))
            return false;
        const auto [end, error] = std::from_chars(m_at, m_end, out);
        if (error != std::errc())
            return false;
        m_at = end;
        return true;
    }
    bool integers(std::vector<std::int64_t>& out)
    {
        out.clear();
        return array([&] {
            std::int64_t value = 0;
            if (!integer(value))
                return false;
            out.push_back(value);
            return true;
        });
    }
    // Steps over a value of any kind, going through nested objects and arrays with itself as the
    // callback. The words are compared only when enough bytes remain, and what is no word must
    // parse as a number.
    bool skip()
    {
        space();
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return object([&](std::string_view) { return skip(); });
        case '[':
            return array([&] { return skip(); });
        case '"': {
            std::string ignored;
            return string(ignored);
        }
        default: {
            double ignored = 0;
            for (const char* word : {"true", "false", "null"}) {
                const size_t length = std::strlen(word);
                if (size_t(m_end - m_at) >= length && std::memcmp(m_at, word, length) == 0) {
                    m_at += length;
                    return true;
                }
            }
            return number(ignored);
        }
        }
    }

    const char* m_at;
    const char* m_end;
};

} // namespace

// Each visible part of a stroke becomes a stroke of its own, sampled at steps of one parameter,
// which is one sample per control point. Masks and transforms are thereby gone from the result,
// and opacity and the angles are not written. The key order here and in appendStroke matches
// stackedData, so a change to one has to be made in the other.
QByteArray Drawing::dataRepresentation() const
{
    std::string strokesText;
    double right = 0, bottom = 0;
    bool first = true;
    for (const Stroke& stroke : strokes) {
        QList<ParametricRange> parts;
        if (stroke.mask) {
            // Pieces left by erasing that are shorter than one segment are dropped. An unmasked
            // path is always tried, even a single point whose range is 0 to 0.
            for (const ParametricRange& range : *stroke.mask)
                if (range.length() >= 1)
                    parts.append(range);
        } else {
            parts.append({0, stroke.parameterEnd()});
        }
        for (const ParametricRange& part : parts) {
            Collected c;
            double previousTime = 0;
            for (const InkPoint& point : stroke.interpolatedPoints(1, part.lower, part.upper)) {
                const double size = point.size.width(); // already scaled by the transform
                if (!std::isfinite(point.location.x()) || !std::isfinite(point.location.y()) || !std::isfinite(size))
                    continue;
                c.x.append(point.location.x());
                c.y.append(point.location.y());
                c.size.append(size);
                const double time = point.timeOffset * 1000;
                previousTime = std::isfinite(time) ? time : previousTime;
                c.time.append(previousTime);
                right = std::max(right, point.location.x());
                bottom = std::max(bottom, point.location.y());
            }
            if (c.x.isEmpty())
                continue;
            if (!first)
                strokesText += ',';
            first = false;
            appendStroke(strokesText, stroke, c);
        }
    }
    // The page reaches one point past the farthest sample, rounded up: 120.4 gives 122. The lower
    // limit of 1 matters for an empty drawing, since drawingOf refuses a w that is not positive.
    auto fitted = [](double extent) { return std::clamp(std::ceil(extent + 1), 1.0, 20000.0); };
    std::string text = "{\"format\":\"wyvra-ink\",\"h\":";
    appendNumber(text, fitted(bottom));
    text += ",\"kind\":\"sketch\",\"strokes\":[";
    text += strokesText;
    text += "],\"v\":1,\"w\":";
    appendNumber(text, fitted(right));
    text += '}';
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QByteArray> Drawing::stackedData(const QList<std::pair<QByteArray, double>>& parts)
{
    std::string strokesText;
    std::int64_t right = 0, bottom = 0;
    bool any = false;
    for (const auto& [data, offset] : parts) {
        std::optional<RawDocument> raw = FastReader(data).read();
        if (!raw)
            raw = readGeneral(data);
        // The decoded drawing is thrown away; decoding serves as the check. It proves that each
        // stroke has x and y lists of equal length with at least one entry, which front() and the
        // shared index below rely on.
        if (!raw || !drawingOf(*raw) || raw->strokes.empty())
            continue;
        // Coordinates are delta-coded: moving a stroke moves only its first y.
        const std::int64_t shift = roundedHalfAway(offset * 10);
        // With an offset of 20 the shift is 200 tenths, so y deltas 50, 3, -1 become 250, 3, -1.
        // The running sums are needed just for the new page size, taken after the shift; pressures
        // and times do not depend on position and are copied.
        for (RawStroke& stroke : raw->strokes) {
            stroke.y.front() += shift;
            std::int64_t x = 0, y = 0;
            for (size_t i = 0; i < stroke.x.size(); ++i) {
                right = std::max(right, x += stroke.x[i]);
                bottom = std::max(bottom, y += stroke.y[i]);
            }
            if (any)
                strokesText += ',';
            any = true;
            strokesText += "{\"color\":\"" + stroke.color + "\",";
            if (stroke.hasP) {
                appendList(strokesText, "p", stroke.p);
                strokesText += ',';
            }
            if (stroke.hasT) {
                appendList(strokesText, "t", stroke.t);
                strokesText += ',';
            }
            strokesText += "\"tool\":\"" + stroke.tool + "\",\"width\":";
            appendNumber(strokesText, stroke.width);
            strokesText += ',';
            appendList(strokesText, "x", stroke.x);
            strokesText += ',';
            appendList(strokesText, "y", stroke.y);
            strokesText += '}';
        }
    }
    if (!any)
        return std::nullopt;
    // The extents here are still in tenths, unlike in dataRepresentation: 1204 is 120.4 points and
    // gives 122.
    auto fitted = [](std::int64_t tenths) { return std::clamp(std::ceil(double(tenths) / 10 + 1), 1.0, 20000.0); };
    std::string text = "{\"format\":\"wyvra-ink\",\"h\":";
    appendNumber(text, fitted(bottom));
    text += ",\"kind\":\"sketch\",\"strokes\":[";
    text += strokesText;
    text += "],\"v\":1,\"w\":";
    appendNumber(text, fitted(right));
    text += '}';
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A failed fast read says nothing about the data, only that it is not in the form this codec
// writes, so the general reader gets its turn before the bytes are given up.
std::optional<Drawing> Drawing::fromData(const QByteArray& data)
{
    std::optional<RawDocument> raw = FastReader(data).read();
    if (!raw)
        raw = readGeneral(data);
    if (!raw)
        return std::nullopt;
    return drawingOf(*raw);
}

} // namespace wyvra
