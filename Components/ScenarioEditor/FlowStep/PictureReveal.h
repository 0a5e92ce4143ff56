// The hidden mode's picture and its reveal: a dissolve (every pixel once, in a stride that
// visits them all), sometimes a fade in first, then a fade with the picture's own alpha, the
// picture at last. Frames come from a GUI-thread timer; Stop ends the reveal before its next
// frame and leaves the buffer blank.
#pragma once
#include <QImage>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <random>

class QLabel;

namespace KELvo::FlowStep {

// The picture (361 by 257 pixels), drawn on first use.
const QImage& HiddenPicture();

class CPictureReveal : public QObject {
    Q_OBJECT
public:
    // Draws into target, which shows the buffer.
    explicit CPictureReveal(QLabel* target);
    void Start();
    void Stop();
    bool IsRunning() const { return phase_ != Phase::Idle; }

    // A dissolve step for n pixels: 13..999 with no common factor with n but 1.
    static std::uint32_t DissolveStep(std::uint32_t n, std::mt19937& random);

private:
    enum class Phase { Idle, Dissolve, FadeIn, AlphaFade };
    void Frame();
    void Show();
    void Blank();

    QLabel* target_;
    QTimer timer_;
    QImage buffer_;
    Phase phase_ = Phase::Idle;
    std::mt19937 random_;
    std::uint64_t index_ = 0;
    std::uint64_t visits_ = 0;
    std::uint32_t step_ = 0;
    int alpha_ = 0;
    int increment_ = 1;
};

} // namespace KELvo::FlowStep
