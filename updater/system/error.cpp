/*
 * Turns an ErrorCode and its two open parts into the message the user reads. sentenceOf holds one
 * fixed sentence per code, with %s marking where Error::path goes and %w where Error::detail goes.
 * Error::text walks that sentence once and splices the two strings in. A code that wraps a cause
 * therefore reads as its sentence, a colon, then the cause's own text, which may itself be an
 * earlier Error's text.
 */
#include "updater/system/error.h"

namespace updater {

std::string_view sentenceOf(ErrorCode code) {
  using enum ErrorCode;
  switch (code) {
    // The verbatim sentence is the bare placeholder, so text() returns the detail unchanged:
    // detail "lstat /a: No such file or directory" comes out exactly as given.
    case verbatim: return "%w";

    case badJobFolder: return "Некорректная папка установки";
    case badPlan: return "План установки повреждён";
    case badProcess: return "Некорректный процесс приложения";
    case badApplicationPath: return "Некорректная папка приложения";
    case candidateExists: return "Подготовленная версия уже существует; повторите установку";
    case preparedMissing: return "Подготовленная версия отсутствует; запустите подготовку (--prepare) заново";
    case installRunning: return "Уже идёт другая установка этого приложения; дождитесь её окончания";
    // A code with %w shows nothing after its colon when the detail is left empty, as fail(code)
    // leaves it.
    case lockUnavailable: return "Не удалось начать установку: %w";

    case notAuthentic: return "Не удалось подтвердить подлинность обновления";
    case badFormatOrOlder: return "Обновление имеет неверный формат или более старую версию";
    case otherProduct: return "Обновление предназначено для другого приложения";
    case quintarkNeedsMacOS: return "Quintark требует macOS";
    case notForThisComputer: return "Выпуск не подходит для этого компьютера";

    case artifactMissingOrChanged: return "Файл обновления отсутствует или изменился";
    case artifactDigestMismatch: return "Проверка файла обновления не пройдена";
    case badWindowsProgram: return "Некорректный файл Windows";
    case badUpdateArchive: return "Некорректный архив обновления";
    case badDiskImage: return "Некорректный образ macOS";

    case tooManyFiles: return "Слишком много файлов в обновлении";
    case unsafeArchivePath: return "Небезопасный путь в обновлении";
    case updateTooLarge: return "Обновление превышает допустимый размер";
    case brokenArchiveLink: return "Повреждённая ссылка в обновлении";
    case linkLeavesApplication: return "Ссылка ведёт за пределы приложения";
    case badFileType: return "Недопустимый тип файла";
    case archivedSizeChanged: return "Размер файла в архиве изменился";
    case unsafeLinkChain: return "Небезопасная цепочка ссылок";

    case notOurPackage: return "Неверный пакет обновления";
    case unsafeStagedName: return "Небезопасный путь";
    case repeatedFile: return "Повтор файла";
    case stagedLinkChanged: return "Ссылка в подготовленном приложении изменена";
    case stagedFileChanged: return "Подготовленный файл изменён";
    case stagedContentChanged: return "Содержимое подготовленной версии изменено";
    case extraStagedFile: return "В подготовленной версии появился посторонний файл";

    case chooseApplication: return "Выберите установленное приложение Morvane";
    case applicationFolderUnavailable: return "Папка приложения недоступна";
    case otherApplication: return "В этой папке находится другое приложение";
    case versionMismatch: return "Версия в образе не совпадает с подписанным выпуском";
    case signatureInvalid: return "Подпись приложения macOS не прошла проверку";
    case wrongProcessor: return "Обновление не подходит для процессора этого Mac";
    case componentsMissing: return "В обновлении отсутствуют компоненты Quintark";

    case stillRunning: return "Приложение ещё работает; закройте его и повторите обновление";
    case backupExists: return "Предыдущая версия с этим именем уже существует";
    case previousNotSaved: return "Не удалось сохранить предыдущую версию: %w";
    // Path and detail fill %s and %w in sentence order; a code with both needs wrapAt, since wrap
    // leaves the path empty.
    case applicationKeptAt: return "Приложение сохранено в %s: %w";
    case closeNewVersion: return "Закройте новую версию; предыдущая сохранена в %s: %w";
    case previousKeptAt: return "Предыдущая версия сохранена в %s: %w";
    case newVersionNotStarted: return "Новая версия не запустилась; восстановлена предыдущая: %w";
    case restoredNotRestarted:
      return "Новая версия не запустилась; восстановлена предыдущая, но не открыта, так как журнал установки не "
             "записан: %w";
    case noConfirmation: return "Новая версия не подтвердила запуск за 60 секунд";
    case wrongConfirmation: return "Новая версия вернула неверное подтверждение запуска";
    case interrupted: return "Установка прервана";
    case journalDamaged: return "Журнал установки повреждён";
    case foldersChanged: return "Папки установки изменены; восстановить их нельзя";
  }
  // Reached only for a value outside the enumerators, such as a cast from an out-of-range byte;
  // text() then returns an empty string.
  return {};
}

std::string Error::text() const {
  // One pass over the sentence: what is put in is never read for placeholders.
  const std::string_view sentence = sentenceOf(code);
  std::string out;
  // Reserving the sentence plus both parts covers the case where each placeholder appears once.
  out.reserve(sentence.size() + path.size() + detail.size());
  for (std::size_t i = 0; i < sentence.size(); ++i) {
    // Only %s and %w are placeholders; any other % and a % that ends the sentence are copied
    // literally.
    if (sentence[i] == '%' && i + 1 < sentence.size() && (sentence[i + 1] == 's' || sentence[i + 1] == 'w')) {
      out += sentence[i + 1] == 's' ? path : detail;
      // Skipping the letter after % keeps it from being copied as an ordinary character.
      ++i;
    } else {
      out += sentence[i];
    }
  }
  return out;
}

}  // namespace updater
