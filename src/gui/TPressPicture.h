#pragma once

#include <QLabel>
#include <QPixmap>
#include <functional>

// A picture button: shows one pixmap (another while pressed, when given),
// moves one pixel right and down while the mouse button is held, and reports
// down, up and click. Like a push button it takes the focus with Tab, is
// pressed with Space or Enter and shows to assistive tools as a button named
// by its accessible name.
class TPressPicture : public QLabel
{
    Q_OBJECT
public:
    explicit TPressPicture(const QPixmap& normal, QWidget* parent = nullptr,
                           const QPixmap& pressed = QPixmap());

    int Tag = 0;
    // False: no pressed look, only the click.
    bool PressShift = true;
    bool IsDown() const { return FDown; }

    // A whole press as the mouse makes it: down, up, click.
    void Click();

    std::function<void(TPressPicture*)> OnMouseDown;
    std::function<void(TPressPicture*)> OnMouseUp;
    std::function<void(TPressPicture*)> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetDown(bool down);

    QPixmap FNormal;
    QPixmap FPressed;
    bool FDown = false;
};
