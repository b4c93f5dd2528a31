/*
 * Shows one image as a zoomable overlay and lets the user save, share or copy it. What is shown
 * combines a steady scale and offset, which last, with a live pinch factor and drag offset, which
 * count only during a gesture. The change handlers overwrite the live value; the end handlers fold
 * it into the steady one and reset it. Zoom animations write the steady scale itself, so a new one
 * starts from wherever the last one stopped. Save and copy report their result through a toast
 * that hides itself.
 */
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

QString viewerText(const char* text)
{
    return QCoreApplication::translate("AssistantImageViewer", text);
}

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
    // mkpath also succeeds when the folder already exists, so false here means it could not be
    // made.
    if (!QDir().mkpath(folder))
        return false;
    // The stamp has whole seconds, so a second save within the same second finds the name taken
    // and gets " (2)", the next " (3)".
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
    auto* viewer = new AssistantImageViewer(image, from->window());
    cover(viewer, from);
    return viewer;
}

AssistantImageViewer::AssistantImageViewer(const QImage& image, QWidget* parent)
    : ImageViewer(parent)
    , m_image(image)
{
    // Closing also deletes the viewer, so the pointer returned by present() must not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 26);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->addStretch();
    auto* close = new CloseButton(QColor::fromRgbF(0, 0, 0, 0.45f), this);
    connect(close, &QAbstractButton::clicked, this, &AssistantImageViewer::close);
    m_close = close;
    top->addWidget(close);
    column->addLayout(top);
    // The stretch takes up the free height, so the buttons stay at the bottom and don't move when
    // the toast above them appears or hides.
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
        auto* button = new ActionButton(symbol, title, Qt::white, 19, 62, m_buttons);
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
    // Starts from the current scale, which may be outside the limits after a pinch or partway
    // through a stopped animation.
    m_animation->setStartValue(m_steadyScale);
    m_animation->setEndValue(to);
    m_animation->start();
}

// Stopping an animation leaves its last value in place, so the end value is read and set by hand.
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

// Folds the pinch into the steady scale. From 2.5 a factor of 3 gives 7.5, which eases back to 6;
// from 1 a factor of 0.5 gives 0.5, which eases up to 1 and recentres the image.
void AssistantImageViewer::endPinch(double factor)
{
    // The live scale stays where the fingers left it, then eases into the limits.
    const double live = m_steadyScale * factor;
    const double target = std::clamp(live, minimumScale, maximumScale);
    // Resetting the factor while the steady scale takes the product leaves the effective scale
    // unchanged, so the image doesn't jump.
    m_pinchScale = 1.0;
    m_steadyScale = live;
    // Drags are ignored at this scale, so an offset kept here could not be dragged away.
    if (target <= zoomedAbove)
        m_steadyOffset = {};
    if (target != live)
        animateScale(target);
    update();
}

void AssistantImageViewer::toggleZoom()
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
    // The translation counts from the start of the drag: it replaces the previous one here and is
    // added just once, in endDrag.
    m_dragOffset = translation;
    update();
}

void AssistantImageViewer::endDrag(QPointF translation)
{
    if (effectiveScale() > zoomedAbove)
        m_steadyOffset += translation;
    // Cleared even when the image is no longer zoomed, or the offset would stay behind.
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

// A wheel step is a whole pinch at once. Finishing the animation puts the scale on its limit
// immediately, so the next step multiplies from there: 5 times 1.5 is 7.5, which becomes 6 without
// easing.
void AssistantImageViewer::wheelZoom(double factor)
{
    endPinch(factor);
    finishAnimation();
}

} // namespace wyvra
