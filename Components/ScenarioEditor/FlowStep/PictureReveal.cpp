/*
 * Draws a fixed picture and reveals it on a label frame by frame. Start blanks the buffer, picks
 * the dissolve or the fade-in as first phase and starts a single-shot timer; Frame then draws one
 * step, changes phase when the current one is done and starts the timer again. Both first phases
 * lead to the alpha fade, whose end draws the whole picture and leaves the timer stopped. All
 * phases draw into one buffer, which Show copies to the label.
 */
#include "Components/ScenarioEditor/FlowStep/PictureReveal.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>

#include <chrono>
#include <numeric>

namespace KELvo::FlowStep {

const QImage& HiddenPicture()
{
    static const QImage picture = [] {
        QImage image(361, 257, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A pond at dusk, a frog on a lily pad: transparent at the edges, so the alpha fade
        // has something to do.
        QRadialGradient sky(180, 128, 180);
        sky.setColorAt(0, QColor(40, 70, 140, 255));
        sky.setColorAt(0.8, QColor(20, 30, 70, 220));
        sky.setColorAt(1, QColor(20, 30, 70, 0));
        p.setBrush(sky);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0, 0, 361, 257));
        // The shapes are painted back to front, each covering the ones before it, so their order
        // matters.
        p.setBrush(QColor(30, 120, 60));
        p.drawEllipse(QRectF(90, 150, 180, 60));
        p.setBrush(QColor(90, 190, 70));
        p.drawEllipse(QRectF(145, 110, 70, 55));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(152, 100, 20, 20));
        p.drawEllipse(QRectF(188, 100, 20, 20));
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(159, 106, 8, 8));
        p.drawEllipse(QRectF(195, 106, 8, 8));
        return image;
    }();
    return picture;
}

CPictureReveal::CPictureReveal(QLabel* target) : QObject(target), target_(target)
{
    // Single-shot, because Frame chooses the delay to the next frame itself and ends the reveal by
    // not starting the timer again.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Frame(); });
    random_.seed(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    Blank();
}

std::uint32_t CPictureReveal::DissolveStep(std::uint32_t n, std::mt19937& random)
{
    // The remainder 0 to 986 plus 13 gives 13 to 999. n must not be 0: the divisor found would
    // then be s itself, which is never 1, and the loop would not end.
    for (;;) {
        const std::uint32_t s = random() % 987 + 13;
        if (std::gcd(n, s) == 1) return s;
    }
}

void CPictureReveal::Blank()
{
    const QImage& picture = HiddenPicture();
    buffer_ = QImage(picture.size(), QImage::Format_ARGB32);
    buffer_.fill(target_->palette().color(QPalette::Button));
    Show();
}

void CPictureReveal::Show() { target_->setPixmap(QPixmap::fromImage(buffer_)); }

void CPictureReveal::Start()
{
    // Stops a reveal still under way and blanks the buffer, since the dissolve only adds pixels to
    // what is there.
    Stop();
    const QImage& picture = HiddenPicture();
    // Screens of fewer than 24 bits always dissolve; others fade in one time in five.
    const bool fadeIn = target_->depth() >= 24 && random_() % 5 == 0;
    phase_ = fadeIn ? Phase::FadeIn : Phase::Dissolve;
    alpha_ = 0;
    index_ = 0;
    visits_ = 0;
    step_ = DissolveStep(static_cast<std::uint32_t>(picture.width() * picture.height()), random_);
    timer_.start(0);
}

void CPictureReveal::Stop()
{
    timer_.stop();
    phase_ = Phase::Idle;
    Blank();
}

void CPictureReveal::Frame()
{
    const QImage& picture = HiddenPicture();
    const QColor face = target_->palette().color(QPalette::Button);
    int delay = 20;
    switch (phase_) {
    case Phase::Idle: return;
    case Phase::Dissolve: {
        const std::uint64_t n = static_cast<std::uint64_t>(picture.width()) * static_cast<std::uint64_t>(picture.height());
        // One frame: the visits until the running index passes the end once more.
        while (visits_ < n) {
            if (index_ >= n) {
                index_ %= n;
                break;
            }
            const int x = static_cast<int>(index_ % static_cast<std::uint64_t>(picture.width()));
            const int y = static_cast<int>(index_ / static_cast<std::uint64_t>(picture.width()));
            buffer_.setPixelColor(x, y, picture.pixelColor(x, y));
            index_ += step_;
            ++visits_;
        }
        Show();
        // A small step sets many pixels per frame and waits longer: 13 gives 50 milliseconds, 999
        // gives 20.
        delay = 50 - static_cast<int>(30 * step_ / 987);
        if (visits_ >= n) {
            phase_ = Phase::AlphaFade;
            alpha_ = 50;
            increment_ = 1;
        }
        break;
    }
    case Phase::FadeIn: {
        buffer_.fill(face);
        QPainter p(&buffer_);
        p.setOpacity(alpha_ / 255.0);
        p.drawImage(0, 0, picture);
        p.end();
        Show();
        // Alpha grows by 1 up to 30 and then by 2, so 254 is the last value drawn and 256 ends the
        // phase.
        alpha_ += alpha_ < 30 ? 1 : 2;
        if (alpha_ > 255) {
            phase_ = Phase::AlphaFade;
            alpha_ = 50;
            increment_ = 1;
        }
        break;
    }
    case Phase::AlphaFade: {
        buffer_.fill(face);
        QPainter p(&buffer_);
        p.setOpacity(alpha_ / 255.0);
        p.drawImage(0, 0, picture);
        p.end();
        Show();
        alpha_ += increment_;
        // The fade speeds up: 50, 51, 53, 56 and on to 203, then in steps of 5 to 253. The next
        // value, 258, ends it.
        increment_ = alpha_ < 200 ? increment_ + 1 : 5;
        if (alpha_ >= 256) {
            buffer_.fill(face);
            QPainter last(&buffer_);
            last.drawImage(0, 0, picture);
            last.end();
            Show();
            phase_ = Phase::Idle;
            return;
        }
        break;
    }
    }
    timer_.start(delay);
}

} // namespace KELvo::FlowStep
