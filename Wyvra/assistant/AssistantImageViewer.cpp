#include "Wyvra/assistant/AssistantImageViewer.h"

#include "Wyvra/assistant/CapsuleLabel.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int viewerToastMs = 2200;
constexpr qreal dragThreshold = 10;

QString viewerText(const char* text)
{
    return QCoreApplication::translate("AssistantImageViewer", text);
}

// A white symbol over its title: the viewer's bottom buttons.
class ViewerButton final : public QAbstractButton {
public:
    ViewerButton(const QString& symbol, const QString& title, QWidget* parent)
        : QAbstractButton(parent), m_symbol(symbol)
    {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        const QFontMetrics metrics(ui::font(ui::TextStyle::caption2));
        setFixedSize(std::max(62, metrics.horizontalAdvance(title) + 8), 19 + 5 + metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, QRectF((width() - 19) / 2.0, 0, 19, 19), m_symbol, Qt::white);
        painter.setPen(Qt::white);
        painter.setFont(ui::font(ui::TextStyle::caption2));
        painter.drawText(QRectF(0, 24, width(), height() - 24), Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    QString m_symbol;
};

// Close: the cross on a dark circle.
class CloseButton final : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(u"viewerClose"_s);
        setAccessibleName(viewerText("Close"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(35, 35);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.45f));
        painter.drawEllipse(QRectF(rect()));
        paintSymbol(painter, QRectF(10, 10, 15, 15), u"xmark", Qt::white);
    }
};

} // namespace

QString AssistantImageViewer::savedText()
{
    return viewerText("Saved to Pictures");
}

QString AssistantImageViewer::notSavedText()
{
    return viewerText("Couldn't save to Pictures.");
}

bool AssistantImageViewer::saveToPictures(const QImage& image)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + u"/Wyvra"_s;
    if (!QDir().mkpath(folder))
        return false;
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyy-MM-dd 'at' HH.mm.ss"_s);
    QString path = folder + u"/Wyvra image "_s + stamp + u".png"_s;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + u"/Wyvra image "_s + stamp + u" ("_s + QString::number(n) + u").png"_s;
    return image.save(path, "PNG");
}

void AssistantImageViewer::share(QWidget* parent, const QImage& image)
{
    ShareSheet::shared().presentImage(parent, image);
}

AssistantImageViewer* AssistantImageViewer::present(QWidget* from, const QImage& image)
{
    QWidget* window = from->window();
    auto* viewer = new AssistantImageViewer(image, window);
    viewer->setGeometry(window->rect());
    viewer->show();
    viewer->raise();
    viewer->setFocus();
    return viewer;
}

AssistantImageViewer::AssistantImageViewer(const QImage& image, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
{
    setObjectName(u"imageViewer"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    grabGesture(Qt::PinchGesture);
    if (parent)
        parent->installEventFilter(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 26);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->addStretch();
    auto* close = new CloseButton(this);
    connect(close, &QAbstractButton::clicked, this, &AssistantImageViewer::close);
    m_close = close;
    top->addWidget(close);
    column->addLayout(top);
    column->addStretch();
    // The toast: white footnote text on a dark capsule.
    m_toastLabel = new CapsuleLabel([] { return QColor::fromRgbF(0, 0, 0, 0.65f); }, this);
    m_toastLabel->setObjectName(u"viewerToast"_s);
    m_toastLabel->setFont(ui::font(ui::TextStyle::footnote));
    m_toastLabel->setContentsMargins(14, 9, 14, 9);
    ui::setTextColor(m_toastLabel, Qt::white);
    m_toastLabel->hide();
    column->addWidget(m_toastLabel, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    m_buttons = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(26);
    auto add = [&](const QString& symbol, const QString& title, const char* name, auto action) {
        auto* button = new ViewerButton(symbol, title, m_buttons);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QAbstractButton::clicked, this, action);
        row->addWidget(button);
    };
    add(u"square.and.arrow.down"_s, viewerText("Save"), "viewerSave", [this] { save(); });
    add(u"square.and.arrow.up"_s, viewerText("Share"), "viewerShare", [this] { share(this, m_image); });
    add(u"doc.on.doc"_s, viewerText("Copy"), "viewerCopy", [this] { copy(); });
    column->addWidget(m_buttons, 0, Qt::AlignHCenter);
}

void AssistantImageViewer::close()
{
    QWidget::close();
}

bool AssistantImageViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QRectF AssistantImageViewer::imageRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    QSizeF fitted = m_image.size().toSizeF();
    fitted.scale(size().toSizeF(), Qt::KeepAspectRatio);
    const double scale = effectiveScale();
    const QSizeF scaled = fitted * scale;
    const QPointF center = QRectF(rect()).center() + effectiveOffset();
    return QRectF(center - QPointF(scaled.width(), scaled.height()) / 2, scaled);
}

void AssistantImageViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), m_image);
}

void AssistantImageViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void AssistantImageViewer::animateScale(double to)
{
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(200);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_steadyScale = value.toDouble();
            update();
        });
    }
    m_animation->stop();
    m_animation->setStartValue(m_steadyScale);
    m_animation->setEndValue(to);
    m_animation->start();
}

void AssistantImageViewer::finishAnimation()
{
    if (m_animation && m_animation->state() == QAbstractAnimation::Running) {
        const double end = m_animation->endValue().toDouble();
        m_animation->stop();
        m_steadyScale = end;
        update();
    }
}

void AssistantImageViewer::pinchChanged(double factor)
{
    m_pinchScale = factor; // live, without limits
    update();
}

void AssistantImageViewer::pinchEnded(double factor)
{
    // The live scale stays where the fingers left it, then eases into the limits.
    const double live = m_steadyScale * factor;
    const double target = std::clamp(live, minimumScale, maximumScale);
    m_pinchScale = 1.0;
    m_steadyScale = live;
    if (target <= zoomedAbove)
        m_steadyOffset = {};
    if (target != live)
        animateScale(target);
    update();
}

void AssistantImageViewer::doubleTap()
{
    if (effectiveScale() > zoomedAbove) {
        m_steadyOffset = {};
        animateScale(1.0);
    } else {
        animateScale(doubleTapScale);
    }
}

void AssistantImageViewer::dragChanged(QPointF translation)
{
    if (effectiveScale() <= zoomedAbove)
        return;
    m_dragOffset = translation;
    update();
}

void AssistantImageViewer::dragEnded(QPointF translation)
{
    if (effectiveScale() > zoomedAbove)
        m_steadyOffset += translation;
    m_dragOffset = {};
    update();
}

void AssistantImageViewer::save()
{
    showToast(saveToPictures(m_image) ? savedText() : notSavedText());
}

void AssistantImageViewer::copy()
{
    QGuiApplication::clipboard()->setImage(m_image);
    showToast(viewerText("Copied"));
}

void AssistantImageViewer::showToast(const QString& text)
{
    m_toast = text;
    m_toastLabel->setText(text);
    m_toastLabel->show();
    // Cleared only while it still shows the same text.
    QTimer::singleShot(viewerToastMs, this, [this, text] {
        if (m_toast == text) {
            m_toast.reset();
            m_toastLabel->hide();
        }
    });
}

void AssistantImageViewer::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // A notch is a small pinch that ends at once.
    const double factor = std::pow(1.0015, event->angleDelta().y());
    pinchEnded(factor);
    finishAnimation();
}

bool AssistantImageViewer::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        static double pinch = 1.0;
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            pinch = 1.0;
            break;
        case Qt::ZoomNativeGesture:
            pinch *= 1.0 + gesture->value();
            pinchChanged(pinch);
            break;
        case Qt::EndNativeGesture:
            pinchEnded(pinch);
            pinch = 1.0;
            break;
        default:
            break;
        }
        return true;
    }
    return QWidget::event(event);
}

void AssistantImageViewer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position();
    m_dragging = false;
}

void AssistantImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    const QPointF translation = event->position() - *m_pressAt;
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < dragThreshold)
        return;
    m_dragging = true;
    dragChanged(translation);
}

void AssistantImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressAt && m_dragging)
        dragEnded(event->position() - *m_pressAt);
    m_pressAt.reset();
    m_dragging = false;
}

void AssistantImageViewer::mouseDoubleClickEvent(QMouseEvent*)
{
    doubleTap();
}

void AssistantImageViewer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace wyvra
