// The file-open dialog of the main window (the number-list import).
#include <QFileDialog>

#include "shell/windows.h"

namespace
{

// The first pattern's extension of a "Name (*.ext *.other)" filter: "rtf" for "(*.rtf)".
QString first_extension(const QString& nameFilter)
{
    const qsizetype open = nameFilter.lastIndexOf('(');
    const QString inside = open < 0 ? QString() : nameFilter.mid(open + 1).chopped(1);
    const QString first = inside.section(' ', 0, 0, QString::SectionSkipEmpty);
    return first.startsWith("*.") && first.indexOf('*', 1) < 0 ? first.mid(2) : QString();
}

} // namespace

void setup_open_dialog(QFileDialog& dialog, const std::string& title, const std::string& filter)
{
    // The filter comes in the forms run time's "Name|*.ext;*.other|Name|*.ext" shape.
    QStringList names;
    const QStringList parts = QString::fromStdString(filter).split('|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        names << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    dialog.setNameFilters(names);
    // A name typed without an extension gets the chosen type's own, as the first type's "rtf".
    auto follow = [&dialog](const QString& chosen) { dialog.setDefaultSuffix(first_extension(chosen)); };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
    if (!names.isEmpty()) {
        dialog.selectNameFilter(names.first());
        follow(names.first());
    }
}

int open_dialog_type(const QFileDialog& dialog)
{
    return std::max(1, static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1);
}

std::string run_open_dialog(QWidget* owner, const std::string& title, const std::string& filter,
                            int* typeIndex)
{
    QFileDialog dialog(owner);
    setup_open_dialog(dialog, title, filter);
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (typeIndex)
        *typeIndex = open_dialog_type(dialog);
    return chosen ? dialog.selectedFiles().first().toStdString() : std::string();
}
