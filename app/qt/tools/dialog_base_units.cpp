// Prints the dialog base units of the fonts that stand in for the templates' fonts:
// the average width of the 52 letters and the font's height, as the dialog manager takes
// them. resources/generate_forms.py converts the templates with these figures.
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  struct Face {
    const char* template_;
    const char* family;
    int points;
  };
  const Face faces[] = {
      {"102 main window (Calibri 12)", "Carlito", 12},
      {"100 About box (MS Sans Serif 8)", "DejaVu Sans", 8},
      {"136 Port Select (System 10)", "DejaVu Sans", 10},
  };
  for (const Face& face : faces) {
    QFont font(QString::fromLatin1(face.family));
    font.setPixelSize(static_cast<int>(std::lround(face.points * 96.0 / 72.0)));
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    std::printf("%-34s %-12s %2d px: base units %d x %d\n", face.template_,
                qPrintable(QFontInfo(font).family()), font.pixelSize(), (letters / 26 + 1) / 2,
                metrics.height());
  }
  return 0;
}
