// Standard alerts in a message box, the colour chooser, the open-file chooser and opening a
// document with its default application. Each one first takes its answer from the automation
// queue; headless with no answer queued, a chooser is cancelled and an alert goes to the console.
#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/alert/Alert.h"
#include "platform/files/Files.h"
#include "platform/toolbox/ToolboxPrivate.h"

namespace plat {
namespace {

// Only a process that already has its windows (the host's or the toolbox's application) shows
// alerts in them: making one just for an alert could fail on an unreachable display.
bool HasWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Records the alert before looking for an answer, so the log has it whichever way it is settled. A
// queued answer comes first, then the console when there are no windows or the toolbox is
// headless, and last the message box.
int16_t PresentAlertInWindow(const StandardAlert& alert) {
  automation::RecordAlert({int16_t(alert.type), alert.headline, alert.text, alert.defaultText, alert.cancelText});
  if (auto answer = automation::TakeAnswer(automation::Action::Kind::Alert)) {
    // Cancel counts only when the alert offers a cancel button; any other answer is reported as
    // OK.
    const bool cancelled = answer->alertItem == kAlertStdAlertCancelButton && alert.cancelText;
    return cancelled ? kAlertStdAlertCancelButton : kAlertStdAlertOKButton;
  }
  if (!HasWindows() || ToolboxIsHeadless()) return PresentAlertOnConsole(alert);

  QMessageBox box;
  box.setIcon(alert.type == AlertType::Stop      ? QMessageBox::Critical
              : alert.type == AlertType::Caution ? QMessageBox::Warning
                                                 : QMessageBox::Information);
  box.setWindowTitle(QString::fromStdString(alert.headline));
  box.setText(QString::fromStdString(alert.headline));
  box.setInformativeText(QString::fromStdString(alert.text));
  QPushButton* ok = box.addButton(QString::fromStdString(alert.defaultText), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  QPushButton* cancel = nullptr;
  if (alert.cancelText) {
    cancel = box.addButton(QString::fromStdString(*alert.cancelText), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
  } else {
    // With a single button, Escape and closing the box both count as pressing it.
    box.setEscapeButton(ok);
  }
  box.exec();
  return cancel && box.clickedButton() == cancel ? kAlertStdAlertCancelButton : kAlertStdAlertOKButton;
}

// Processes that load the toolbox show their alerts in windows; all others keep the console.
const bool kAlertsInWindows = (SetAlertPresenter(PresentAlertInWindow), true);

}  // namespace

// Returns noErr on cancel as well, so the caller tells the outcome from the record: the colour and
// newColorChosen are written only when a colour was chosen.
OSStatus NPickColor(NColorPickerInfo* info) {
  if (!info) return paramErr;
  EnsureToolboxApplication();
  const std::string prompt = SystemTextToUtf8(info->prompt.view());
  automation::RecordColorPrompt(prompt);
  std::optional<RGBColor> chosen;
  if (auto answer = automation::TakeAnswer(automation::Action::Kind::Color)) {
    chosen = answer->color;
  } else if (!ToolboxIsHeadless()) {
    const RGBColor& in = info->theColor.color;
    // fromRgba64 takes 16-bit channels, so the components pass both ways without scaling to 8
    // bits.
    const QColor picked =
        QColorDialog::getColor(QColor::fromRgba64(in.red, in.green, in.blue), nullptr, QString::fromStdString(prompt));
    // A cancelled dialog returns an invalid colour.
    if (picked.isValid()) {
      const QRgba64 c = picked.rgba64();
      chosen = RGBColor{c.red(), c.green(), c.blue()};
    }
  }
  if (chosen) {
    info->theColor.color = *chosen;
    info->newColorChosen = true;
  }
  return noErr;
}

// An empty result means cancelled, whether by a queued empty answer or by the dialog's empty file
// name. The title is recorded in either case, the file only when one was chosen.
std::optional<std::filesystem::path> ChooseFileToOpen(std::string_view title) {
  EnsureToolboxApplication();
  automation::RecordFileTitle(std::string(title));
  std::optional<std::filesystem::path> chosen;
  if (auto answer = automation::TakeAnswer(automation::Action::Kind::File)) {
    chosen = answer->file;
  } else if (!ToolboxIsHeadless()) {
    const QString file =
        QFileDialog::getOpenFileName(nullptr, QString::fromUtf8(title.data(), qsizetype(title.size())));
    if (!file.isEmpty()) chosen = std::filesystem::path(file.toStdString());
  }
  if (chosen) automation::RecordFileChosen(*chosen);
  return chosen;
}

OSErr AECountItems(const AEDescList* list, int32_t* outCount) {
  if (!list || !outCount) return paramErr;
  *outCount = int32_t(list->files.size());
  return noErr;
}

// The index counts from 1: in a list of two files, 2 reads files[1], while 0 and 3 give
// errAEDescNotFound. Items are handed out only as FSSpec records, built afresh from the path at
// each call.
OSErr AEGetNthPtr(const AEDescList* list, int32_t index, DescType desiredType, void* outData, std::size_t maxSize,
                  std::size_t* outActualSize) {
  if (!list) return paramErr;
  if (index < 1 || std::size_t(index) > list->files.size()) return errAEDescNotFound;
  if (desiredType != typeFSS) return errAECoercionFail;
  const FSSpec fss = MakeFSSpec(list->files[std::size_t(index - 1)]);
  // Reports the full size even when maxSize cuts the copy short, so a caller can pass a null
  // outData to learn the size, or compare the two to notice a cut.
  if (outActualSize) *outActualSize = sizeof fss;
  if (outData) std::memcpy(outData, &fss, std::min(maxSize, sizeof fss));
  return noErr;
}

// The reply is reset before the chooser runs, so after a cancel it holds nothing from an earlier
// call.
OSStatus NavChooseFile(std::string_view title, NavReplyRecord* outReply) {
  if (!outReply) return paramErr;
  *outReply = NavReplyRecord{};
  const std::optional<std::filesystem::path> file = ChooseFileToOpen(title);
  if (!file) return userCanceledErr;
  outReply->validRecord = true;
  outReply->selection.files.push_back(*file);
  return noErr;
}

OSStatus OpenDocumentWithDefaultApplication(const std::filesystem::path& file) {
  std::error_code ec;
  // Folders and missing files are refused here, before an application is created. The error_code
  // overload turns a failed lookup into fnfErr instead of an exception.
  if (!std::filesystem::is_regular_file(file, ec)) return fnfErr;
  EnsureToolboxApplication();
  // Headless, the request is logged and reported as a success without starting anything.
  if (ToolboxIsHeadless()) {
    automation::RecordDocument(file);
    return noErr;
  }
  // Made absolute because a file URL cannot depend on the current folder.
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(file, ec).string()));
  return QDesktopServices::openUrl(url) ? noErr : kOpenDocumentFailedErr;
}

}  // namespace plat
