#include "shell/datetext.h"

#include <QLocale>

namespace
{

// Qt's long time form may carry the time zone; the general date form has none.
QString long_time_format(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

} // namespace

std::string general_date_text(const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    if (when.time() != QTime(0, 0, 0))
        text += QLatin1Char(' ') + locale.toString(when.time(), long_time_format(locale));
    return text.toStdString();
}

std::string general_date_now()
{
    return general_date_text(QDateTime::currentDateTime());
}

std::string long_date_now()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::LongFormat).toStdString();
}
