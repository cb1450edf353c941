// Lays out the user manual from its Markdown text and writes it as a PDF.
//   mkmanual SOURCE.md OUTPUT.pdf
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/files/AtomicSave.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkmanual SOURCE.md OUTPUT.pdf\n");
    return 2;
  }
  // A build step has no display; fonts and layout need only the offscreen platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "mkmanual: cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument document;
  document.setMarkdown(QString::fromUtf8(source.readAll()));

  QBuffer pdf;
  pdf.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&pdf);
    writer.setTitle("Vorlent user manual");
    writer.setCreator("Vorlent");
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                     QPageLayout::Millimeter));
    document.print(&writer);
  }
  // Saved whole or not at all, so that a failed build leaves no manual that looks finished.
  const QByteArray& bytes = pdf.data();
  const plat::SaveStatus saved =
      plat::SaveFile(argv[2], std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
  if (!saved) {
    std::fprintf(stderr, "mkmanual: cannot write %s: %s\n", argv[2], saved.Text().c_str());
    return 1;
  }
  return 0;
}
