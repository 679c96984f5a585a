<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en_US">
<context>
    <name>Workflow</name>
    <message>
        <source>the device is not available</source>
        <translation>устройство недоступно</translation>
    </message>
</context>
<context>
    <name>SynchroKeys</name>
    <message>
        <source>invalid Quorlin device</source>
        <translation>недопустимое устройство Quorlin</translation>
    </message>
    <message>
        <source>A synchro key needs a label.</source>
        <translation>Синхроключу нужна метка.</translation>
    </message>
    <message>
        <source>The label is longer than %1 bytes.</source>
        <translation>Метка длиннее %1 байт.</translation>
    </message>
    <message>
        <source>The key sentence has %1 to %2 bytes.</source>
        <translation>Ключевая фраза содержит от %1 до %2 байт.</translation>
    </message>
    <message>
        <source>No such algorithm: %1.</source>
        <translation>Нет такого алгоритма: %1.</translation>
    </message>
    <message>
        <source>Failed to add synchro key: %1.</source>
        <translation>Не удалось добавить синхроключ: %1.</translation>
    </message>
    <message>
        <source>Failed to delete synchro key: %1.</source>
        <translation>Не удалось удалить синхроключ: %1.</translation>
    </message>
</context>
<context>
    <name>LoginEntries</name>
    <message>
        <source>invalid Quorlin device</source>
        <translation>недопустимое устройство Quorlin</translation>
    </message>
    <message>
        <source>An entry needs a description.</source>
        <translation>Записи нужно описание.</translation>
    </message>
    <message>
        <source>An entry needs a login.</source>
        <translation>Записи нужен логин.</translation>
    </message>
    <message>
        <source>The description and the website have at most %1 bytes.</source>
        <translation>Описание и веб-сайт — не длиннее %1 байт.</translation>
    </message>
    <message>
        <source>The login has at most %1 bytes.</source>
        <translation>Логин — не длиннее %1 байт.</translation>
    </message>
    <message>
        <source>The password has at most %1 bytes.</source>
        <translation>Пароль — не длиннее %1 байт.</translation>
    </message>
    <message>
        <source>No group %1 on the device.</source>
        <translation>На устройстве нет группы %1.</translation>
    </message>
    <message>
        <source>No entry %1 on the device.</source>
        <translation>На устройстве нет записи %1.</translation>
    </message>
    <message>
        <source>The device now holds both entries.</source>
        <translation>Теперь на устройстве обе записи.</translation>
    </message>
    <message>
        <source>Failed to add entry into group: %1.</source>
        <translation>Не удалось добавить запись в группу: %1.</translation>
    </message>
    <message>
        <source>Failed to add new entry: %1.</source>
        <translation>Не удалось добавить новую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to get entry password: %1.</source>
        <translation>Не удалось получить пароль записи: %1.</translation>
    </message>
    <message>
        <source>Failed to get group entries: %1.</source>
        <translation>Не удалось получить записи группы: %1.</translation>
    </message>
    <message>
        <source>Failed to remove current entry: %1.</source>
        <translation>Не удалось удалить текущую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry from group: %1.</source>
        <translation>Не удалось удалить запись из группы: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry: %1.</source>
        <translation>Не удалось удалить запись: %1.</translation>
    </message>
    <message>
        <source>Failed to restore current entry: %1.</source>
        <translation>Не удалось восстановить текущую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to restore group entries: %1.</source>
        <translation>Не удалось восстановить записи группы: %1.</translation>
    </message>
    <message>
        <source>Failed to add entry to new group: %1.</source>
        <translation>Не удалось добавить запись в новую группу: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry from old group: %1.</source>
        <translation>Не удалось удалить запись из прежней группы: %1.</translation>
    </message>
    <message>
        <source>Failed to add group: %1.</source>
        <translation>Не удалось добавить группу: %1.</translation>
    </message>
    <message>
        <source>Failed to add group &quot;%1&quot;: %2.</source>
        <translation>Не удалось добавить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to remove group &quot;%1&quot;: %2.</source>
        <translation>Не удалось удалить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to restore group &quot;%1&quot;: %2.</source>
        <translation>Не удалось восстановить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Group &quot;%1&quot; already exists.</source>
        <translation>Группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>A group needs a label.</source>
        <translation>Группе нужна метка.</translation>
    </message>
    <message>
        <source>The group label has at most %1 bytes.</source>
        <translation>Метка группы — не длиннее %1 байт.</translation>
    </message>
    <message>
        <source>The device holds %1 groups, as many as it can.</source>
        <translation>На устройстве уже %1 групп — больше не поместится.</translation>
    </message>
    <message>
        <source>The device now holds both groups.</source>
        <translation>Теперь на устройстве обе группы.</translation>
    </message>
</context>
<context>
    <name>EventLogReading</name>
    <message>
        <source>Failed to get power event list: %1.</source>
        <translation>Не удалось получить список событий питания: %1.</translation>
    </message>
    <message>
        <source>Quorlin device is connected</source>
        <translation>Устройство Quorlin подключено</translation>
    </message>
    <message>
        <source>Quorlin device is disconnected</source>
        <translation>Устройство Quorlin отключено</translation>
    </message>
    <message>
        <source>Unknown event %1</source>
        <translation>Неизвестное событие %1</translation>
    </message>
</context>
<context>
    <name>CorporKeyFileDecryptTransaction</name>
    <message>
        <source>Decrypting file(s) by corporate key</source>
        <translation>Расшифрование файлов корпоративным ключом</translation>
    </message>
    <message>
        <source>Start decrypting file(s) by corporate key</source>
        <translation>Запуск расшифрования файлов корпоративным ключом</translation>
    </message>
</context>
<context>
    <name>CorporKeyFileEncryptTransaction</name>
    <message>
        <source>Encrypting file(s) by corporate key</source>
        <translation>Шифрование файлов корпоративным ключом</translation>
    </message>
    <message>
        <source>Start encrypting file(s) by corporate key</source>
        <translation>Запуск шифрования файлов корпоративным ключом</translation>
    </message>
</context>
<context>
    <name>CryptographicTransformationData</name>
    <message>
        <source>Failed to open file &quot;%1&quot; for reading: %2.</source>
        <translation>Не удалось открыть файл «%1» для чтения: %2.</translation>
    </message>
    <message>
        <source>Failed to open source data buffer for reading: %1.</source>
        <translation>Не удалось открыть буфер исходных данных для чтения: %1.</translation>
    </message>
    <message>
        <source>Failed to open file &quot;%1&quot; for writing: %2.</source>
        <translation>Не удалось открыть файл «%1» для записи: %2.</translation>
    </message>
    <message>
        <source>Failed to open source data buffer for writing: %1.</source>
        <translation>Не удалось открыть выходной буфер для записи: %1.</translation>
    </message>
    <message>
        <source>Failed to read data from file &quot;%1&quot;: %2.</source>
        <translation>Не удалось прочитать данные из файла «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to read data from source data buffer: %1.</source>
        <translation>Не удалось прочитать данные из буфера исходных данных: %1.</translation>
    </message>
    <message>
        <source>Failed to write data into file &quot;%1&quot;: %2.</source>
        <translation>Не удалось записать данные в файл «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to write data into output buffer: %1.</source>
        <translation>Не удалось записать данные в выходной буфер: %1.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is not a valid encrypted file: wrong size.</source>
        <translation>Файл «%1» не является корректным зашифрованным файлом: неверный размер.</translation>
    </message>
    <message>
        <source>Invalid source data: wrong size.</source>
        <translation>Некорректные исходные данные: неверный размер.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is not a valid encrypted file: wrong magic number.</source>
        <translation>Файл «%1» не является корректным зашифрованным файлом: неверная сигнатура.</translation>
    </message>
    <message>
        <source>Invalid source data: wrong magic number.</source>
        <translation>Некорректные исходные данные: неверная сигнатура.</translation>
    </message>
    <message>
        <source>Failed to start encrypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось начать шифрование файла «%1» случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start encrypting source data by random key: %1.</source>
        <translation>Не удалось начать шифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to encrypt file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось зашифровать файл «%1» случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to encrypt source data by random key: %1.</source>
        <translation>Не удалось зашифровать исходные данные случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось завершить шифрование файла «%1» случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting source data by random key: %1.</source>
        <translation>Не удалось завершить шифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось начать расшифрование файла «%1» случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting source data by random key: %1.</source>
        <translation>Не удалось начать расшифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to decrypt file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось расшифровать файл «%1» случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to decrypt file source data by random key: %1.</source>
        <translation>Не удалось расшифровать исходные данные случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось завершить расшифрование файла «%1» случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting source data by random key: %1.</source>
        <translation>Не удалось завершить расшифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start encrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось начать шифрование файла «%1» синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start encrypting source data by synchro key: %1.</source>
        <translation>Не удалось начать шифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to encrypt file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось зашифровать файл «%1» синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to encrypt source data by synchro key: %1.</source>
        <translation>Не удалось зашифровать исходные данные синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось завершить шифрование файла «%1» синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file source data by synchro key: %1.</source>
        <translation>Не удалось завершить шифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start decrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось начать расшифрование файла «%1» синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start decrypting source data by synchro key: %1.</source>
        <translation>Не удалось начать расшифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to decrypt file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось расшифровать файл «%1» синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to decrypt source data by synchro key: %1.</source>
        <translation>Не удалось расшифровать исходные данные синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось завершить расшифрование файла «%1» синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting source data by synchro key: %1.</source>
        <translation>Не удалось завершить расшифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start encrypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось начать шифрование файла «%1» корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start encrypting source data by corporate key: %1.</source>
        <translation>Не удалось начать шифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to encrypt file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось зашифровать файл «%1» корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to encrypt source data by corporate key: %1.</source>
        <translation>Не удалось зашифровать исходные данные корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось завершить шифрование файла «%1» корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting source data by corporate key: %1.</source>
        <translation>Не удалось завершить шифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось начать расшифрование файла «%1» корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting source data by corporate key: %1.</source>
        <translation>Не удалось начать расшифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to decrypt file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось расшифровать файл «%1» корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to decrypt file source data by corporate key: %1.</source>
        <translation>Не удалось расшифровать исходные данные корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось завершить расшифрование файла «%1» корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting source data by corporate key: %1.</source>
        <translation>Не удалось завершить расшифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Failed to get corporate key group: %1.</source>
        <translation>Не удалось получить группу корпоративных ключей: %1.</translation>
    </message>
    <message>
        <source>Corporate key group &quot;%1&quot; doesn&apos;t contain keys.</source>
        <translation>Группа корпоративных ключей «%1» не содержит ключей.</translation>
    </message>
    <message>
        <source>Corporate key group for source data is wrong.</source>
        <translation>Неверная группа корпоративных ключей для исходных данных.</translation>
    </message>
    <message>
        <source>Corporate key for source data not found.</source>
        <translation>Корпоративный ключ для исходных данных не найден.</translation>
    </message>
    <message>
        <source>The output file &quot;%1&quot; is the source file itself.</source>
        <translation>Выходной файл «%1» совпадает с исходным файлом.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; changed while reading.</source>
        <translation>Файл «%1» изменился во время чтения.</translation>
    </message>
    <message>
        <source>the device was removed</source>
        <translation>устройство было извлечено</translation>
    </message>
    <message>
        <source>The output file &quot;%1&quot; is a symbolic link that another user made in a shared folder; it is not followed.</source>
        <translation>Выходной файл «%1» — символьная ссылка, созданная другим пользователем в общей папке; по ней запись не ведётся.</translation>
    </message>
    <message>
        <source>The output file &quot;%1&quot; already exists.</source>
        <translation>Выходной файл «%1» уже существует.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is a random-key or corporate-key container, not data encrypted by synchro key.</source>
        <translation>Файл «%1» — контейнер, зашифрованный случайным или корпоративным ключом, а не данные, зашифрованные синхроключом.</translation>
    </message>
    <message>
        <source>The data is a random-key or corporate-key container, not data encrypted by synchro key.</source>
        <translation>Данные — контейнер, зашифрованный случайным или корпоративным ключом, а не данные, зашифрованные синхроключом.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; was encrypted by random key, not by corporate key.</source>
        <translation>Файл «%1» зашифрован случайным ключом, а не корпоративным.</translation>
    </message>
    <message>
        <source>The data was encrypted by random key, not by corporate key.</source>
        <translation>Данные зашифрованы случайным ключом, а не корпоративным.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; was encrypted by corporate key, not by random key.</source>
        <translation>Файл «%1» зашифрован корпоративным ключом, а не случайным.</translation>
    </message>
    <message>
        <source>The data was encrypted by corporate key, not by random key.</source>
        <translation>Данные зашифрованы корпоративным ключом, а не случайным.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; was encrypted by another device, or is damaged: its check value does not match.</source>
        <translation>Файл «%1» зашифрован другим устройством или повреждён: контрольное значение не совпадает.</translation>
    </message>
    <message>
        <source>The data was encrypted by another device, or is damaged: its check value does not match.</source>
        <translation>Данные зашифрованы другим устройством или повреждены: контрольное значение не совпадает.</translation>
    </message>
</context>
<context>
    <name>CryptographicTransformationTransaction</name>
    <message>
        <source>The creation of a list of files for cryptographic transformation</source>
        <translation>Составление списка файлов для криптографического преобразования</translation>
    </message>
    <message>
        <source>Failed to create output directory &quot;%1&quot;</source>
        <translation>Не удалось создать выходной каталог «%1»</translation>
    </message>
    <message>
        <source>Failed to enter output directory &quot;%1&quot;</source>
        <translation>Не удалось перейти в выходной каталог «%1»</translation>
    </message>
    <message>
        <source>Canceled by user</source>
        <translation>Отменено пользователем</translation>
    </message>
    <message>
        <source>Completed successfully</source>
        <translation>Успешно завершено</translation>
    </message>
    <message>
        <source>Files &quot;%1&quot; and &quot;%2&quot; would both be written to &quot;%3&quot;.</source>
        <translation>Файлы «%1» и «%2» были бы записаны в один и тот же файл «%3».</translation>
    </message>
    <message>
        <source>The output file &quot;%1&quot; is the source file itself.</source>
        <translation>Выходной файл «%1» совпадает с исходным файлом.</translation>
    </message>
    <message>
        <source>The output file &quot;%1&quot; of &quot;%2&quot; is the source file &quot;%3&quot;.</source>
        <translation>Выходной файл «%1» для «%2» совпадает с исходным файлом «%3».</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) encrypted</source>
        <translation>
            <numerusform>%n файл зашифрован</numerusform>
            <numerusform>%n файла зашифровано</numerusform>
            <numerusform>%n файлов зашифровано</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) decrypted</source>
        <translation>
            <numerusform>%n файл расшифрован</numerusform>
            <numerusform>%n файла расшифровано</numerusform>
            <numerusform>%n файлов расшифровано</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) failed</source>
        <translation>
            <numerusform>с ошибкой: %n файл</numerusform>
            <numerusform>с ошибкой: %n файла</numerusform>
            <numerusform>с ошибкой: %n файлов</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n existing file(s) skipped</source>
        <translation>
            <numerusform>%n существующий файл пропущен</numerusform>
            <numerusform>%n существующих файла пропущено</numerusform>
            <numerusform>%n существующих файлов пропущено</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) not processed</source>
        <translation>
            <numerusform>%n файл не обработан</numerusform>
            <numerusform>%n файла не обработано</numerusform>
            <numerusform>%n файлов не обработано</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hidden file(s) left out</source>
        <translation>
            <numerusform>%n скрытый файл пропущен</numerusform>
            <numerusform>%n скрытых файла пропущено</numerusform>
            <numerusform>%n скрытых файлов пропущено</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hidden folder(s) left out</source>
        <translation>
            <numerusform>%n скрытая папка пропущена</numerusform>
            <numerusform>%n скрытые папки пропущены</numerusform>
            <numerusform>%n скрытых папок пропущено</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n special file(s) left out</source>
        <translation>
            <numerusform>%n особый файл пропущен</numerusform>
            <numerusform>%n особых файла пропущено</numerusform>
            <numerusform>%n особых файлов пропущено</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>... and %n more</source>
        <translation>
            <numerusform>... и ещё %n</numerusform>
            <numerusform>... и ещё %n</numerusform>
            <numerusform>... и ещё %n</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n output file(s) exist already, the first is &quot;%1&quot;.</source>
        <translation>
            <numerusform>Уже существует %n выходной файл, первый: &quot;%1&quot;.</numerusform>
            <numerusform>Уже существуют %n выходных файла, первый: &quot;%1&quot;.</numerusform>
            <numerusform>Уже существуют %n выходных файлов, первый: &quot;%1&quot;.</numerusform>
        </translation>
    </message>
    <message>
        <source>The output file &quot;%1&quot; exists already.</source>
        <translation>Выходной файл &quot;%1&quot; уже существует.</translation>
    </message>
    <message>
        <source>Failed to list directory &quot;%1&quot;: the tree is deeper than %2 levels.</source>
        <translation>Не удалось прочитать каталог &quot;%1&quot;: дерево глубже %2 уровней.</translation>
    </message>
    <message>
        <source>Failed to list directory &quot;%1&quot;: the path is longer than %2 bytes.</source>
        <translation>Не удалось прочитать каталог &quot;%1&quot;: путь длиннее %2 байт.</translation>
    </message>
    <message>
        <source>Failed to list directory &quot;%1&quot;: %2</source>
        <translation>Не удалось прочитать каталог &quot;%1&quot;: %2</translation>
    </message>
</context>
<context>
    <name>Device</name>
    <message>
        <source>Unnamed device</source>
        <translation>Безымянное устройство</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot; was removed</source>
        <translation>Quorlin «%1» отключён</translation>
    </message>
    <message>
        <source>failed to get device info, error: %1</source>
        <translation>не удалось получить сведения об устройстве, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to set connection time, error: %1</source>
        <translation>не удалось установить время подключения, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get last time disconnected, error: %1</source>
        <translation>не удалось получить время последнего отключения, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get security info, error: %1</source>
        <translation>не удалось получить сведения о безопасности, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get storage info, error: %1</source>
        <translation>не удалось получить сведения о накопителях, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to reset storage flags, error: %1</source>
        <translation>не удалось сбросить флаги накопителей, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get read only info, error: %1</source>
        <translation>не удалось получить сведения о режиме только для чтения, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get device name, error: %1</source>
        <translation>не удалось получить имя устройства, ошибка: %1</translation>
    </message>
    <message>
        <source>Failed to check user PIN: %1</source>
        <translation>Не удалось проверить PIN пользователя: %1</translation>
    </message>
    <message>
        <source>Failed to check administrator PIN: %1.</source>
        <translation>Не удалось проверить PIN администратора: %1.</translation>
    </message>
    <message>
        <source>Failed to check administrator PIN: %1</source>
        <translation>Не удалось проверить PIN администратора: %1</translation>
    </message>
    <message>
        <source>No PIN prompt is available</source>
        <translation>Нет способа запросить PIN</translation>
    </message>
</context>
<context>
    <name>DeviceKeyChoice</name>
    <message>
        <source>to list its keys</source>
        <translation>чтобы получить список его ключей</translation>
    </message>
</context>
<context>
    <name>DeviceKeyStore</name>
    <message>
        <source>Failed to get synchro key list: %1.</source>
        <translation>Не удалось получить список синхроключей: %1.</translation>
    </message>
    <message>
        <source>Failed to get group list: %1.</source>
        <translation>Не удалось получить список групп: %1.</translation>
    </message>
    <message>
        <source>Failed to get corporate key group list: %1.</source>
        <translation>Не удалось получить список групп корпоративных ключей: %1.</translation>
    </message>
    <message>
        <source>Failed to get corporate key list: %1.</source>
        <translation>Не удалось получить список корпоративных ключей: %1.</translation>
    </message>
</context>
<context>
    <name>DeviceList</name>
    <message>
        <source>failed to call events_loop, error: %1</source>
        <translation>не удалось вызвать events_loop, ошибка: %1</translation>
    </message>
    <message>
        <source>Quorlin firmware or interanl error: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: %1.</translation>
    </message>
    <message>
        <source>faild to reload device: no such device</source>
        <translation>не удалось перезагрузить устройство: устройство не найдено</translation>
    </message>
    <message>
        <source>faild to reload device: invalid mode</source>
        <translation>не удалось перезагрузить устройство: недопустимый режим</translation>
    </message>
    <message>
        <source>faild to reload device: %1</source>
        <translation>не удалось перезагрузить устройство: %1</translation>
    </message>
    <message>
        <source>faild to reload device: firmware or internal error occured or device was removed</source>
        <translation>не удалось перезагрузить устройство: ошибка прошивки, внутренняя ошибка или устройство отключено</translation>
    </message>
    <message>
        <source>faild to reload device: invalid new mode</source>
        <translation>не удалось перезагрузить устройство: недопустимый новый режим</translation>
    </message>
</context>
<context>
    <name>DeviceTransactionManager</name>
    <message>
        <source>Device background tasks</source>
        <translation>Фоновые задачи устройств</translation>
    </message>
</context>
<context>
    <name>DeviceTransactionWidget</name>
    <message>
        <source>Previous</source>
        <translation>Предыдущая</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Следующая</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Close the task&apos;s page</source>
        <translation>Закрыть страницу задачи</translation>
    </message>
    <message>
        <source>Cancel the task</source>
        <translation>Отменить задачу</translation>
    </message>
    <message>
        <source>Task %1 of %2</source>
        <translation>Задача %1 из %2</translation>
    </message>
    <message>
        <source>Previous task: %1 of %2</source>
        <translation>Предыдущая задача: %1 из %2</translation>
    </message>
    <message>
        <source>Previous task</source>
        <translation>Предыдущая задача</translation>
    </message>
    <message>
        <source>Next task: %1 of %2</source>
        <translation>Следующая задача: %1 из %2</translation>
    </message>
    <message>
        <source>Next task</source>
        <translation>Следующая задача</translation>
    </message>
</context>
<context>
    <name>EmulatedDevice</name>
    <message>
        <source>Failed to load the emulated device from %1: %2</source>
        <translation>Не удалось загрузить эмулируемое устройство из %1: %2</translation>
    </message>
    <message>
        <source>Failed to save the emulated device to %1: %2</source>
        <translation>Не удалось сохранить эмулируемое устройство в %1: %2</translation>
    </message>
</context>
<context>
    <name>ExistingOutputsQuestion</name>
    <message numerus="yes">
        <source>... and %n more</source>
        <translation>
            <numerusform>... и ещё %n</numerusform>
            <numerusform>... и ещё %n</numerusform>
            <numerusform>... и ещё %n</numerusform>
        </translation>
    </message>
    <message>
        <source>Quorlin manager</source>
        <translation>Менеджер Quorlin</translation>
    </message>
    <message numerus="yes">
        <source>%n output file(s) exist already:</source>
        <translation>
            <numerusform>Уже существует %n выходной файл:</numerusform>
            <numerusform>Уже существуют %n выходных файла:</numerusform>
            <numerusform>Уже существуют %n выходных файлов:</numerusform>
        </translation>
    </message>
    <message>
        <source>Replace them with the new results, skip their sources, or cancel the whole task?</source>
        <translation>Заменить их новыми результатами, пропустить их исходные файлы или отменить всю задачу?</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>&amp;Заменить</translation>
    </message>
    <message>
        <source>&amp;Skip</source>
        <translation>&amp;Пропустить</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>%1 not found</source>
        <translation>%1 не найден</translation>
    </message>
    <message>
        <source>no folder to keep the search index in</source>
        <translation>нет папки для поискового индекса</translation>
    </message>
    <message>
        <source>Table of contents</source>
        <translation>Содержание</translation>
    </message>
    <message>
        <source>Index</source>
        <translation>Указатель</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Close the find bar</source>
        <translation>Закрыть панель поиска</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Найти</translation>
    </message>
    <message>
        <source> Previous</source>
        <translation> Назад</translation>
    </message>
    <message>
        <source> Next</source>
        <translation> Далее</translation>
    </message>
    <message>
        <source>case sensitive</source>
        <translation>с учётом регистра</translation>
    </message>
    <message>
        <source>Quorlin_manager help</source>
        <translation>Справка Quorlin_manager</translation>
    </message>
    <message>
        <source>Failed to setup help data: %1</source>
        <translation>Не удалось подготовить данные справки: %1</translation>
    </message>
    <message>
        <source>Backward</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Вперёд</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Начало</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Copy the current selection&apos;s contents to the clipboard</source>
        <translation>Копировать выделенный текст в буфер обмена</translation>
    </message>
    <message>
        <source>Find text in the current document</source>
        <translation>Найти текст в текущем документе</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Увеличить</translation>
    </message>
    <message>
        <source>Zoom in text size</source>
        <translation>Увеличить размер текста</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Уменьшить</translation>
    </message>
    <message>
        <source>Zoom out text size</source>
        <translation>Уменьшить размер текста</translation>
    </message>
    <message>
        <source>Original size</source>
        <translation>Исходный размер</translation>
    </message>
    <message>
        <source>Reset text size</source>
        <translation>Вернуть исходный размер текста</translation>
    </message>
    <message>
        <source>indexing started</source>
        <translation>идёт индексация</translation>
    </message>
    <message>
        <source>searching started</source>
        <translation>идёт поиск</translation>
    </message>
</context>
<context>
    <name>HelpBrowser</name>
    <message>
        <source>&lt;h1 align=center&gt;Page not found&lt;/h1&gt;&lt;p&gt;&lt;/p&gt;&lt;p align=center&gt;%1&lt;/p&gt;</source>
        <translation>&lt;h1 align=center&gt;Страница не найдена&lt;/h1&gt;&lt;p&gt;&lt;/p&gt;&lt;p align=center&gt;%1&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>InitializationWorkflow</name>
    <message>
        <source>Cryptographic keys loading from file &quot;%1&quot; ...</source>
        <translation>Загрузка криптографических ключей из файла «%1» ...</translation>
    </message>
    <message>
        <source>Cryptographic keys generation ...</source>
        <translation>Генерация криптографических ключей ...</translation>
    </message>
    <message>
        <source>Cryptographic keys backup into file &quot;%1&quot; ...</source>
        <translation>Резервное копирование криптографических ключей в файл «%1» ...</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file &quot;%1&quot; for writing.</source>
        <translation>Не удалось открыть файл «%1» для записи.</translation>
    </message>
    <message>
        <source>Couldn&apos;t write data to file &quot;%1&quot;.</source>
        <translation>Не удалось записать данные в файл «%1».</translation>
    </message>
    <message>
        <source>Current user data erasing ...</source>
        <translation>Стирание текущих данных пользователя ...</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to reset security information: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось сбросить данные безопасности: %1.</translation>
    </message>
    <message>
        <source>Cryptographic keys loading into Quorlin ...</source>
        <translation>Загрузка криптографических ключей в Quorlin ...</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to load cryptographic keys: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось загрузить криптографические ключи: %1.</translation>
    </message>
    <message>
        <source>Administrator PIN setting ...</source>
        <translation>Установка PIN администратора ...</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to set administartor PIN: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось установить PIN администратора: %1.</translation>
    </message>
    <message>
        <source>User PIN setting ...</source>
        <translation>Установка PIN пользователя ...</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to set user PIN: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось установить PIN пользователя: %1.</translation>
    </message>
    <message>
        <source>Alarm PIN setting ...</source>
        <translation>Установка тревожного PIN ...</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to set alarm PIN: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось установить тревожный PIN: %1.</translation>
    </message>
    <message>
        <source>Quorlin label setting ...</source>
        <translation>Установка метки Quorlin ...</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to set Quorlin label: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось установить метку Quorlin: %1.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; dosen&apos;t exist. Select another backup file with cryptographic keys.</source>
        <translation>Файл «%1» не существует. Выберите другой файл резервной копии криптографических ключей.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is not a valid backup file with cryptographic keys: wrong size.</source>
        <translation>Файл «%1» не является корректной резервной копией криптографических ключей: неверный размер.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file &quot;%1&quot; for reading.</source>
        <translation>Не удалось открыть файл «%1» для чтения.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read data from file &quot;%1&quot;.</source>
        <translation>Не удалось прочитать данные из файла «%1».</translation>
    </message>
    <message>
        <source>Quorlin state reading ...</source>
        <translation>Чтение состояния Quorlin ...</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; already exists: the key backup does not replace it.</source>
        <translation>Файл «%1» уже существует: резервная копия ключей его не заменяет.</translation>
    </message>
    <message>
        <source>the label is empty</source>
        <translation>метка пуста</translation>
    </message>
    <message>
        <source>the label takes more than %1 bytes</source>
        <translation>метка занимает больше %1 байт</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message numerus="yes">
        <source>%n file(s) wait for a usable Quorlin device to open in the encryption dialog</source>
        <translation>
            <numerusform>%n файл ждёт доступного устройства Quorlin, чтобы открыться в окне шифрования</numerusform>
            <numerusform>%n файла ждут доступного устройства Quorlin, чтобы открыться в окне шифрования</numerusform>
            <numerusform>%n файлов ждут доступного устройства Quorlin, чтобы открыться в окне шифрования</numerusform>
        </translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>Менеджер Quorlin</translation>
    </message>
    <message>
        <source>Quorlin manager</source>
        <translation>Менеджер Quorlin</translation>
    </message>
    <message>
        <source>Update firmware</source>
        <translation>Обновить прошивку</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Закрыть</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Initialize device</source>
        <translation>Инициализировать устройство</translation>
    </message>
    <message>
        <source>Change Quorlin Label</source>
        <translation>Изменить метку Quorlin</translation>
    </message>
    <message>
        <source>Change admin PIN</source>
        <translation>Изменить PIN администратора</translation>
    </message>
    <message>
        <source>Change user PIN</source>
        <translation>Изменить PIN пользователя</translation>
    </message>
    <message>
        <source>Mount private disk</source>
        <translation>Подключить закрытый диск</translation>
    </message>
    <message>
        <source>Unmount private disk</source>
        <translation>Отключить закрытый диск</translation>
    </message>
    <message>
        <source>Encrypt files</source>
        <translation>Зашифровать файлы</translation>
    </message>
    <message>
        <source>Decrypt files</source>
        <translation>Расшифровать файлы</translation>
    </message>
    <message>
        <source>Synchro key management</source>
        <translation>Управление синхроключами</translation>
    </message>
    <message>
        <source>Authentication data storage</source>
        <translation>Хранилище аутентификационных данных</translation>
    </message>
    <message>
        <source>Corporate key management</source>
        <translation>Управление корпоративными ключами</translation>
    </message>
    <message>
        <source>Storage  management</source>
        <translation>Управление накопителями</translation>
    </message>
    <message>
        <source>Change alarm PIN</source>
        <translation>Изменить тревожный PIN</translation>
    </message>
    <message>
        <source>Read only mode management</source>
        <translation>Управление режимом только для чтения</translation>
    </message>
    <message>
        <source>Quick cryptographic transformation</source>
        <translation>Быстрое криптографическое преобразование</translation>
    </message>
    <message>
        <source>About Quorlin_manager</source>
        <translation>О программе Quorlin_manager</translation>
    </message>
    <message>
        <source>Table of Contents</source>
        <translation>Содержание</translation>
    </message>
    <message>
        <source>Event log</source>
        <translation>Журнал событий</translation>
    </message>
    <message>
        <source>Device background operation management</source>
        <translation>Управление фоновыми операциями устройства</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Information text</source>
        <translation>Информационный текст</translation>
    </message>
    <message>
        <source>Quorlin information</source>
        <translation>Информация о Quorlin</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Состояние:</translation>
    </message>
    <message>
        <source>Device label:</source>
        <translation>Метка устройства:</translation>
    </message>
    <message>
        <source>Last disconnected at:</source>
        <translation>Последнее отключение:</translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation>Версия прошивки:</translation>
    </message>
    <message>
        <source>Read only mode</source>
        <translation>Режим только для чтения</translation>
    </message>
    <message>
        <source>USB flash information</source>
        <translation>Информация о USB-флэш</translation>
    </message>
    <message>
        <source>Public disk name/size:</source>
        <translation>Открытый диск (имя/размер):</translation>
    </message>
    <message>
        <source>Private disk name/size:</source>
        <translation>Закрытый диск (имя/размер):</translation>
    </message>
    <message>
        <source>SD card information</source>
        <translation>Информация о SD-карте</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>WaterMark</source>
        <translation>WaterMark</translation>
    </message>
    <message>
        <source>Please select Quorlin</source>
        <translation>Выберите Quorlin</translation>
    </message>
    <message>
        <source>Quorlin devices not found. Please pluge in Quorlin.</source>
        <translation>Устройства Quorlin не найдены. Подключите Quorlin.</translation>
    </message>
    <message>
        <source>Internal error: invalid Quorlin device</source>
        <translation>Внутренняя ошибка: недопустимое устройство Quorlin</translation>
    </message>
    <message>
        <source>not defined</source>
        <translation>не определено</translation>
    </message>
    <message>
        <source>firmware boot failed</source>
        <translation>сбой запуска прошивки</translation>
    </message>
    <message>
        <source>no firmvare installed</source>
        <translation>прошивка не установлена</translation>
    </message>
    <message>
        <source>Install firmware</source>
        <translation>Установить прошивку</translation>
    </message>
    <message>
        <source>Internal error: invalid Quorlin device mode</source>
        <translation>Внутренняя ошибка: недопустимый режим устройства Quorlin</translation>
    </message>
    <message>
        <source>ready to use</source>
        <comment>Quorlin device is ready to use</comment>
        <translation>готово к работе</translation>
    </message>
    <message>
        <source>not initialized</source>
        <comment>Quorlin device is not initialized</comment>
        <translation>не инициализировано</translation>
    </message>
    <message>
        <source>connected</source>
        <comment>USB flash is connected</comment>
        <translation>подключена</translation>
    </message>
    <message>
        <source>not mounted</source>
        <comment>USB flash is not mounted</comment>
        <translation>не подключён</translation>
    </message>
    <message>
        <source>connected, but uninitialized</source>
        <comment>USB flash is connected, but uninitialized</comment>
        <translation>подключена, но не инициализирована</translation>
    </message>
    <message>
        <source>not connected</source>
        <comment>USB flash is not connected</comment>
        <translation>не подключена</translation>
    </message>
    <message>
        <source>connected</source>
        <comment>SD card is connected</comment>
        <translation>подключена</translation>
    </message>
    <message>
        <source>not mounted</source>
        <comment>SD card is not mounted</comment>
        <translation>не подключён</translation>
    </message>
    <message>
        <source>connected, but uninitialized</source>
        <comment>SD card is connected, but uninitialized</comment>
        <translation>подключена, но не инициализирована</translation>
    </message>
    <message>
        <source>not connected</source>
        <comment>SD card is not connected</comment>
        <translation>не подключена</translation>
    </message>
    <message>
        <source>not exist</source>
        <translation>отсутствует</translation>
    </message>
    <message>
        <source>Quorlin user PIN is unlocked. Press to lock.</source>
        <translation>PIN пользователя Quorlin разблокирован. Нажмите, чтобы заблокировать.</translation>
    </message>
    <message>
        <source>Quorlin user PIN is locked. Press to unlock.</source>
        <translation>PIN пользователя Quorlin заблокирован. Нажмите, чтобы разблокировать.</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Свернуть</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>This is Quorlin_manager</source>
        <translation>Это Quorlin_manager</translation>
    </message>
    <message>
        <source>New Quorlin device &quot;%1&quot; was plugged in</source>
        <translation>Подключено новое устройство Quorlin «%1»</translation>
    </message>
    <message>
        <source>Quorlin device &quot;%1&quot; was removed</source>
        <translation>Устройство Quorlin «%1» отключено</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>ошибка: %1</translation>
    </message>
    <message>
        <source>USB flash &quot;%1&quot; was removed.%2</source>
        <translation>USB-флэш «%1» отключена.%2</translation>
    </message>
    <message>
        <source>New USB flash &quot;%1&quot; was connected.%2</source>
        <translation>Подключена новая USB-флэш «%1».%2</translation>
    </message>
    <message>
        <source>SD card &quot;%1&quot; was removed.%2</source>
        <translation>SD-карта «%1» извлечена.%2</translation>
    </message>
    <message>
        <source>New SD card &quot;%1&quot; was connected.%2</source>
        <translation>Подключена новая SD-карта «%1».%2</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot;: USB flash not initialized. Would you like to initialize it?</source>
        <translation>Quorlin «%1»: USB-флэш не инициализирована. Инициализировать её?</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot;: SD card not initialized. Would you like to initialize it?</source>
        <translation>Quorlin «%1»: SD-карта не инициализирована. Инициализировать её?</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot;: user PIN is blocked. Would you like to unblock it?</source>
        <translation>Quorlin «%1»: PIN пользователя заблокирован. Разблокировать его?</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot;: administrator PIN is blocked. To unblock it you must reinitialize your device; all cryptographic keys, authentication data storage and log information will be erased. Would you like to reinitialized it?</source>
        <translation>Quorlin «%1»: PIN администратора заблокирован. Чтобы разблокировать его, нужно заново инициализировать устройство; все криптографические ключи, хранилище аутентификационных данных и журнал событий будут стёрты. Инициализировать устройство заново?</translation>
    </message>
    <message>
        <source>You plugged in uninitialized Quorlin &quot;%1&quot;. Would you like to initialize it?</source>
        <translation>Подключено неинициализированное устройство Quorlin «%1». Инициализировать его?</translation>
    </message>
    <message>
        <source>You plugged in new Quorlin &quot;%1&quot;. Would you like to install firmware on device?</source>
        <translation>Подключено новое устройство Quorlin «%1». Установить на него прошивку?</translation>
    </message>
    <message>
        <source>The program will keep running in the system tray. To terminate the program, choose &lt;b&gt;Quit&lt;/b&gt; in the context menu of the system tray entry or in the main menu of &lt;b&gt;File&lt;/b&gt; entry</source>
        <translation>Программа продолжит работу в системном лотке. Чтобы завершить её, выберите &lt;b&gt;Выход&lt;/b&gt; в контекстном меню значка в системном лотке или в меню &lt;b&gt;Файл&lt;/b&gt; главного окна</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to change read only mode state: %1</source>
        <translation>Не удалось изменить режим только для чтения: %1</translation>
    </message>
    <message>
        <source>Help files not found</source>
        <translation>Файлы справки не найдены</translation>
    </message>
    <message>
        <source>%1: background operation</source>
        <translation>%1: фоновая операция</translation>
    </message>
    <message>
        <source>A Quorlin device was found, but it cannot be opened: permission denied. Install the udev rule 70-quorlin.rules into /lib/udev/rules.d/ (cmake --install does it), reload udev and plug the device in again.</source>
        <translation>Найдено устройство Quorlin, но его не удаётся открыть: доступ запрещён. Установите правило udev 70-quorlin.rules в /lib/udev/rules.d/ (это делает cmake --install), перезагрузите правила udev и подключите устройство заново.</translation>
    </message>
    <message>
        <source>&lt;b&gt;Quorlin manager&lt;/b&gt;&lt;br&gt;Version %1&lt;br&gt;Manages Quorlin secure USB storage devices.</source>
        <translation>&lt;b&gt;Менеджер Quorlin&lt;/b&gt;&lt;br&gt;Версия %1&lt;br&gt;Управление защищёнными USB-накопителями Quorlin.</translation>
    </message>
    <message>
        <source>%1Bytes</source>
        <translation>%1 байт</translation>
    </message>
    <message>
        <source>%1KBytes</source>
        <translation>%1 КБ</translation>
    </message>
    <message>
        <source>%1MBytes</source>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>%1GBytes</source>
        <translation>%1 ГБ</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Файл</translation>
    </message>
    <message>
        <source>&amp;Actions</source>
        <translation>&amp;Действия</translation>
    </message>
    <message>
        <source>&amp;Administration</source>
        <translation>&amp;Администрирование</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Справка</translation>
    </message>
    <message>
        <source>User PIN: unlocked, locks in %1 s</source>
        <translation>PIN пользователя: введён, забудется через %1 с</translation>
    </message>
    <message>
        <source>User PIN: locked</source>
        <translation>PIN пользователя: не введён</translation>
    </message>
    <message>
        <source>Lock the user PIN</source>
        <translation>Забыть PIN пользователя</translation>
    </message>
    <message>
        <source>Unlock the user PIN</source>
        <translation>Ввести PIN пользователя</translation>
    </message>
    <message>
        <source>Background tasks are still running. Cancel them and quit?</source>
        <translation>Фоновые задачи ещё выполняются. Отменить их и выйти?</translation>
    </message>
    <message>
        <source>Background tasks are running</source>
        <translation>Выполняются фоновые задачи</translation>
    </message>
    <message>
        <source>Background tasks are running. Click to see them.</source>
        <translation>Выполняются фоновые задачи. Щёлкните, чтобы их увидеть.</translation>
    </message>
    <message>
        <source>administrator PIN is blocked</source>
        <comment>Quorlin device status</comment>
        <translation>PIN администратора заблокирован</translation>
    </message>
    <message>
        <source>user PIN is blocked</source>
        <comment>Quorlin device status</comment>
        <translation>PIN пользователя заблокирован</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot;: %2.</source>
        <translation>Quorlin «%1»: %2.</translation>
    </message>
    <message>
        <source>read only mode is on</source>
        <translation>режим только для чтения включён</translation>
    </message>
    <message>
        <source>read only mode is off</source>
        <translation>режим только для чтения выключен</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot; is already initialized. Initializing it again erases its cryptographic keys, synchro keys, logins and corporate keys: files encrypted with them can no longer be decrypted. Would you like to continue?</source>
        <translation>Quorlin «%1» уже инициализирован. Повторная инициализация стирает его криптографические ключи, синхроключи, учётные записи и корпоративные ключи: зашифрованные ими файлы больше нельзя будет расшифровать. Продолжить?</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot; is now labelled &quot;%2&quot;.</source>
        <translation>Метка Quorlin «%1» теперь «%2».</translation>
    </message>
    <message>
        <source>administrator PIN changed</source>
        <translation>PIN администратора изменён</translation>
    </message>
    <message>
        <source>alarm PIN changed</source>
        <translation>тревожный PIN изменён</translation>
    </message>
    <message>
        <source>read only mode settings changed</source>
        <translation>параметры режима только для чтения изменены</translation>
    </message>
    <message>
        <source>user PIN changed</source>
        <translation>PIN пользователя изменён</translation>
    </message>
    <message>
        <source>Encrypt files...</source>
        <translation>Зашифровать файлы...</translation>
    </message>
    <message>
        <source>Decrypt files...</source>
        <translation>Расшифровать файлы...</translation>
    </message>
    <message>
        <source>Show the background tasks</source>
        <translation>Показать фоновые задачи</translation>
    </message>
    <message>
        <source>to unlock the device</source>
        <translation>чтобы разблокировать устройство</translation>
    </message>
    <message>
        <source>to change the read-only mode</source>
        <translation>чтобы изменить режим только для чтения</translation>
    </message>
    <message>
        <source>to update the firmware</source>
        <translation>чтобы обновить прошивку</translation>
    </message>
    <message>
        <source>to initialize the device again</source>
        <translation>чтобы заново инициализировать устройство</translation>
    </message>
</context>
<context>
    <name>NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog</name>
    <message>
        <source>Authentication data adding</source>
        <translation>Добавление данных аутентификации</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Группа</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Описание</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Веб-сайт</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Password confirmation</source>
        <translation>Подтверждение пароля</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Typing on the computer keyboard is off in the password fields: use the keys below.</source>
        <translation>Ввод с клавиатуры компьютера в полях пароля отключён: пользуйтесь клавишами ниже.</translation>
    </message>
</context>
<context>
    <name>NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog</name>
    <message>
        <source>Authentication data storage</source>
        <translation>Хранилище данных аутентификации</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Delete all</source>
        <translation>Удалить все</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>Группы</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Веб-сайт</translation>
    </message>
    <message>
        <source>Failed to get group entries: %1.</source>
        <translation>Не удалось получить записи группы: %1.</translation>
    </message>
    <message>
        <source>Group adding</source>
        <translation>Добавление группы</translation>
    </message>
    <message>
        <source>Group &quot;%1&quot; already exists.</source>
        <translation>Группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>Failed to add group: %1.</source>
        <translation>Не удалось добавить группу: %1.</translation>
    </message>
    <message>
        <source>Group editing</source>
        <translation>Изменение группы</translation>
    </message>
    <message>
        <source>Failed to add group &quot;%1&quot;: %2.</source>
        <translation>Не удалось добавить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to restore group entries: %1.</source>
        <translation>Не удалось восстановить записи группы: %1.</translation>
    </message>
    <message>
        <source>Failed to remove group &quot;%1&quot;: %2.</source>
        <translation>Не удалось удалить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to restore group &quot;%1&quot;: %2.</source>
        <translation>Не удалось восстановить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>The Group &quot;%1&quot; is not empty. After removal of this group all of its elements will be available in the &quot;General&quot; group. Would yuo like to continue?</source>
        <translation>Группа «%1» не пуста. После удаления этой группы все её элементы будут доступны в группе «Общие». Продолжить?</translation>
    </message>
    <message>
        <source>Failed to add new entry: %1.</source>
        <translation>Не удалось добавить новую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to add entry into group: %1.</source>
        <translation>Не удалось добавить запись в группу: %1.</translation>
    </message>
    <message>
        <source>Failed to get entry password: %1.</source>
        <translation>Не удалось получить пароль записи: %1.</translation>
    </message>
    <message>
        <source>Failed to remove current entry: %1.</source>
        <translation>Не удалось удалить текущую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to restore current entry: %1.</source>
        <translation>Не удалось восстановить текущую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry from old group: %1.</source>
        <translation>Не удалось удалить запись из прежней группы: %1.</translation>
    </message>
    <message>
        <source>Failed to add entry to new group: %1.</source>
        <translation>Не удалось добавить запись в новую группу: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry: %1.</source>
        <translation>Не удалось удалить запись: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry from group: %1.</source>
        <translation>Не удалось удалить запись из группы: %1.</translation>
    </message>
    <message>
        <source>Deletion confirmation</source>
        <translation>Подтверждение удаления</translation>
    </message>
    <message>
        <source>Are you sure you want to delete selected entries?</source>
        <translation>Вы действительно хотите удалить выбранные записи?</translation>
    </message>
    <message>
        <source>Are you sure you want to delete all entries?</source>
        <translation>Вы действительно хотите удалить все записи?</translation>
    </message>
    <message>
        <source>Clipboard will be cleared in %1 secs.</source>
        <translation>Буфер обмена будет очищен через %1 с.</translation>
    </message>
    <message>
        <source>Clipboard no longer holds the password</source>
        <translation>Буфер обмена больше не содержит пароль</translation>
    </message>
    <message>
        <source>Clipboard no longer holds the copied text</source>
        <translation>Буфер обмена больше не содержит скопированный текст</translation>
    </message>
    <message>
        <source>The user PIN is locked: the entries are hidden.</source>
        <translation>PIN пользователя забыт: записи скрыты.</translation>
    </message>
    <message>
        <source>The device was removed: the entries are hidden. Close this window and open it again once the device is back.</source>
        <translation>Устройство извлечено: записи скрыты. Закройте это окно и откройте его снова, когда устройство вернётся.</translation>
    </message>
    <message>
        <source>&amp;Show entries</source>
        <translation>&amp;Показать записи</translation>
    </message>
    <message>
        <source>to open the authentication data storage</source>
        <translation>чтобы открыть хранилище аутентификационных данных</translation>
    </message>
</context>
<context>
    <name>NS_AuthenticationDataStorageDialog::AuthenticationGroupAddingDialog</name>
    <message>
        <source>Group label</source>
        <translation>Метка группы</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyDatabaseFile</name>
    <message>
        <source>Failed to open corporate key groups: couldn&apos;t open file &quot;%1&quot; for reading.</source>
        <translation>Не удалось открыть корпоративные группы ключей: не удалось открыть файл «%1» для чтения.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: couldn&apos;t read data from file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: не удалось прочитать данные из файла «%1».</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: invalid offset in file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: неверное смещение в файле «%1».</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: unsupported format of file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: формат файла «%1» не поддерживается.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: invalid file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: неверный файл «%1».</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: corporate key group table not found.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён: таблица корпоративных групп ключей не найдена.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: corporate key table not found.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён: таблица корпоративных ключей не найдена.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key group table size.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён: неверный размер таблицы корпоративных групп ключей.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key table size.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён: неверный размер таблицы корпоративных ключей.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key size of group.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён: неверный размер ключей группы.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key identifier.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл «%1» повреждён: неверный идентификатор корпоративного ключа.</translation>
    </message>
    <message>
        <source>Failed to save corporate key groups: couldn&apos;t write data into file &quot;%1&quot;.</source>
        <translation>Не удалось сохранить корпоративные группы ключей: не удалось записать данные в файл «%1».</translation>
    </message>
    <message>
        <source>Failed to save corporate key groups: couldn&apos;t open file &quot;%1&quot; for writing.</source>
        <translation>Не удалось сохранить корпоративные группы ключей: не удалось открыть файл «%1» для записи.</translation>
    </message>
    <message>
        <source>Failed to rename file &quot;%1&quot; to &quot;%2&quot;.</source>
        <translation>Не удалось переименовать файл «%1» в «%2».</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: &quot;%1&quot; is not a regular file.</source>
        <translation>Не удалось открыть корпоративные группы ключей: «%1» не является обычным файлом.</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyGroupAddingDialog</name>
    <message>
        <source>Corporate key group adding</source>
        <translation>Добавление корпоративной группы ключей</translation>
    </message>
    <message>
        <source>Key count</source>
        <translation>Количество ключей</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyGroupBaseDialog</name>
    <message>
        <source>Name</source>
        <translation>Название</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyGroupEditingDialog</name>
    <message>
        <source>Corporate key group editing</source>
        <translation>Изменение корпоративной группы ключей</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Сбросить</translation>
    </message>
    <message>
        <source>Reset name</source>
        <translation>Вернуть прежнее название</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyManaging</name>
    <message>
        <source>Corporate key managing</source>
        <translation>Управление корпоративными ключами</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Создать</translation>
    </message>
    <message>
        <source>Create new corporate key database</source>
        <translation>Создать новую базу корпоративных ключей</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Open corporate key database</source>
        <translation>Открыть базу корпоративных ключей</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Save corporate key database</source>
        <translation>Сохранить базу корпоративных ключей</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Add corporate key group into database</source>
        <translation>Добавить корпоративную группу ключей в базу</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Edit corporate key group in database</source>
        <translation>Изменить корпоративную группу ключей в базе</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Remove corporate key group from database</source>
        <translation>Удалить корпоративную группу ключей из базы</translation>
    </message>
    <message>
        <source>Add to</source>
        <translation>Добавить в</translation>
    </message>
    <message>
        <source>Add corporate key group into Quorlin database</source>
        <translation>Добавить корпоративную группу ключей в базу Quorlin</translation>
    </message>
    <message>
        <source>Edit corporate key group in Quorlin database</source>
        <translation>Изменить корпоративную группу ключей в базе Quorlin</translation>
    </message>
    <message>
        <source>Remove corporate key group from Quorlin database</source>
        <translation>Удалить корпоративную группу ключей из базы Quorlin</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Apply Quorlin database changes</source>
        <translation>Применить изменения базы Quorlin</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>Restore corporate key group in Quorlin database</source>
        <translation>Восстановить корпоративную группу ключей в базе Quorlin</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>Group &quot;%1&quot; already exists.</source>
        <translation>Группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>Failed to change corporate key group name: %1</source>
        <translation>Не удалось изменить название корпоративной группы ключей: %1</translation>
    </message>
    <message>
        <source>Failed to remove %1 corporate key from group &quot;%2&quot;: %3</source>
        <translation>Не удалось удалить корпоративные ключи группы «%2» (удалено ключей: %1): %3</translation>
    </message>
    <message>
        <source>Failed to remove corporate key group: %1</source>
        <translation>Не удалось удалить корпоративную группу ключей: %1</translation>
    </message>
    <message>
        <source>Failed to add corporate key group: %1</source>
        <translation>Не удалось добавить корпоративную группу ключей: %1</translation>
    </message>
    <message>
        <source>Failed to add %1 corporate key for group &quot;%2&quot;: %3</source>
        <translation>Не удалось добавить корпоративные ключи группы «%2» (добавлено ключей: %1): %3</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>Corporate key database Quorlin was changed. Would you like to apply changes?</source>
        <translation>База корпоративных ключей Quorlin изменена. Применить изменения?</translation>
    </message>
    <message>
        <source>Restore corporate key group in database</source>
        <translation>Восстановить корпоративную группу ключей в базе</translation>
    </message>
    <message>
        <source>Corporate key database was changed. Would you like to save changes?</source>
        <translation>База корпоративных ключей изменена. Сохранить изменения?</translation>
    </message>
    <message>
        <source>Another group &quot;%1&quot; already exists.</source>
        <translation>Другая группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>External corporate key groups%1</source>
        <translation>Корпоративные группы ключей файла%1</translation>
    </message>
    <message>
        <source>Quorlin corporate key groups%1</source>
        <translation>Корпоративные группы ключей Quorlin%1</translation>
    </message>
    <message>
        <source>group will be added</source>
        <translation>группа будет добавлена</translation>
    </message>
    <message>
        <source>group will be removed</source>
        <translation>группа будет удалена</translation>
    </message>
    <message>
        <source>group will be updated</source>
        <translation>группа будет изменена</translation>
    </message>
    <message>
        <source>actual group</source>
        <translation>группа без изменений</translation>
    </message>
    <message>
        <source>key count: %1</source>
        <translation>ключей: %1</translation>
    </message>
    <message>
        <source>Corporate key managing: Quorlin &quot;%1&quot;</source>
        <translation>Управление корпоративными ключами: Quorlin «%1»</translation>
    </message>
    <message>
        <source>These corporate key groups will be removed from Quorlin &quot;%1&quot; with their keys: %2. Files encrypted with their keys can no longer be decrypted with this device. Would you like to continue?</source>
        <translation>Эти корпоративные группы будут удалены из Quorlin «%1» вместе с их ключами: %2. Файлы, зашифрованные их ключами, больше нельзя будет расшифровать этим устройством. Продолжить?</translation>
    </message>
    <message>
        <source>to manage the corporate keys</source>
        <translation>чтобы управлять корпоративными ключами</translation>
    </message>
</context>
<context>
    <name>NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog</name>
    <message>
        <source>Encrypt files</source>
        <translation>Зашифровать файлы</translation>
    </message>
    <message>
        <source>Decrypt files</source>
        <translation>Расшифровать файлы</translation>
    </message>
    <message>
        <source>Source directories and files</source>
        <translation>Исходные каталоги и файлы</translation>
    </message>
    <message>
        <source>Source directories and files to encrypt</source>
        <translation>Исходные каталоги и файлы для шифрования</translation>
    </message>
    <message>
        <source>Source directories and files to decrypt</source>
        <translation>Исходные каталоги и файлы для расшифрования</translation>
    </message>
    <message>
        <source>random key</source>
        <translation>случайный ключ</translation>
    </message>
    <message>
        <source>syncro key</source>
        <translation>синхроключ</translation>
    </message>
    <message>
        <source>corporate key</source>
        <translation>корпоративный ключ</translation>
    </message>
    <message>
        <source>Source file list creation</source>
        <translation>Создание списка исходных файлов</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Путь</translation>
    </message>
    <message>
        <source>File pattern</source>
        <translation>Шаблон файлов</translation>
    </message>
    <message>
        <source>Recursively</source>
        <translation>Рекурсивно</translation>
    </message>
    <message>
        <source>Symlinks</source>
        <translation>Символьные ссылки</translation>
    </message>
    <message>
        <source>crypt</source>
        <translation>crypt</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Выберите каталог</translation>
    </message>
    <message>
        <source>Select one or more directories to encrypt</source>
        <translation>Выберите один или несколько каталогов для шифрования</translation>
    </message>
    <message>
        <source>Select one or more directories to decrypt</source>
        <translation>Выберите один или несколько каталогов для расшифрования</translation>
    </message>
    <message>
        <source>Select one or more files to encrypt</source>
        <translation>Выберите один или несколько файлов для шифрования</translation>
    </message>
    <message>
        <source>Select one or more files to decrypt</source>
        <translation>Выберите один или несколько файлов для расшифрования</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>&amp;advanced options</source>
        <translation>дополнительные &amp;параметры</translation>
    </message>
    <message>
        <source>Add &amp;directory</source>
        <translation>Добавить &amp;каталог</translation>
    </message>
    <message>
        <source>Add &amp;files</source>
        <translation>Добавить &amp;файлы</translation>
    </message>
    <message>
        <source>De&amp;lete</source>
        <translation>&amp;Удалить</translation>
    </message>
    <message>
        <source>Destination di&amp;rectory</source>
        <translation>Каталог &amp;назначения</translation>
    </message>
    <message>
        <source>Choose the destination directory</source>
        <translation>Выбрать каталог назначения</translation>
    </message>
    <message>
        <source>Append e&amp;xtension to each file</source>
        <translation>Добавить &amp;расширение к каждому файлу</translation>
    </message>
    <message>
        <source>Cryptographic &amp;key</source>
        <translation>Криптографический к&amp;люч</translation>
    </message>
    <message>
        <source>&amp;Managing</source>
        <translation>Управл&amp;ение</translation>
    </message>
    <message>
        <source>Remove last e&amp;xtension from each source file</source>
        <translation>Удалить последнее &amp;расширение у каждого исходного файла</translation>
    </message>
    <message>
        <source>S&amp;ynchro key</source>
        <translation>&amp;Синхроключ</translation>
    </message>
    <message>
        <source>Corporate key &amp;group</source>
        <translation>&amp;Группа корпоративных ключей</translation>
    </message>
    <message>
        <source>The destination &quot;%1&quot; is not a directory.</source>
        <translation>Назначение «%1» не является каталогом.</translation>
    </message>
    <message>
        <source>The destination directory &quot;%1&quot; cannot be created: &quot;%2&quot; is not a directory.</source>
        <translation>Каталог назначения «%1» не удаётся создать: «%2» не является каталогом.</translation>
    </message>
    <message>
        <source>The destination directory &quot;%1&quot; is not writable.</source>
        <translation>В каталог назначения «%1» нельзя записывать.</translation>
    </message>
    <message>
        <source>The destination directory &quot;%1&quot; cannot be created: &quot;%2&quot; is not writable.</source>
        <translation>Каталог назначения «%1» не удаётся создать: в «%2» нельзя записывать.</translation>
    </message>
    <message>
        <source>to encrypt files</source>
        <translation>чтобы зашифровать файлы</translation>
    </message>
    <message>
        <source>to decrypt files</source>
        <translation>чтобы расшифровать файлы</translation>
    </message>
</context>
<context>
    <name>NS_DeviceLabelDialog::DeviceLabelDialog</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to reset Quorlin label: %1.</source>
        <translation>Не удалось изменить метку Quorlin: %1.</translation>
    </message>
    <message>
        <source>to change its label</source>
        <translation>чтобы изменить его метку</translation>
    </message>
</context>
<context>
    <name>NS_DeviceLabelDialog::DeviceLabelWidget</name>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
</context>
<context>
    <name>NS_EventLogViewer::EventLogViewer</name>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Save as CSV...</source>
        <translation>Сохранить в CSV...</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Дата</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Событие</translation>
    </message>
    <message>
        <source>Event log</source>
        <translation>Журнал событий</translation>
    </message>
    <message>
        <source>Quorlin &quot;%1&quot;</source>
        <translation>Quorlin «%1»</translation>
    </message>
    <message>
        <source>Failed to get event list: invalid Quorlin device</source>
        <translation>Не удалось получить список событий: недопустимое устройство Quorlin</translation>
    </message>
    <message>
        <source>Failed to get event list: %1</source>
        <translation>Не удалось получить список событий: %1</translation>
    </message>
    <message>
        <source>Failed to save event list: %1</source>
        <translation>Не удалось сохранить список событий: %1</translation>
    </message>
    <message>
        <source>Save event list</source>
        <translation>Сохранение списка событий</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>Файлы CSV (*.csv)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>to read the event log</source>
        <translation>чтобы прочитать журнал событий</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialog::InitializeDeviceDialog</name>
    <message>
        <source>Quorlin initialization wizard</source>
        <translation>Мастер инициализации Quorlin</translation>
    </message>
    <message>
        <source>Would you like to cancel?</source>
        <translation>Отменить?</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::AdminPINSetPage</name>
    <message>
        <source>Administrator PIN</source>
        <translation>PIN администратора</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::AlarmPINSetPage</name>
    <message>
        <source>Alarm PIN</source>
        <translation>Тревожный PIN</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::ConclusionPage</name>
    <message>
        <source>Conclusion</source>
        <translation>Завершение</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::ConfirmationPage</name>
    <message>
        <source>Confirmation</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>%1 loading cryptographic keys to Quorlin from &quot;%2&quot;</source>
        <translation>%1 загрузка криптографических ключей в Quorlin из «%2»</translation>
    </message>
    <message>
        <source>%1 generating and loading cryptographic keys to Quorlin</source>
        <translation>%1 генерация и загрузка криптографических ключей в Quorlin</translation>
    </message>
    <message>
        <source>; and also creating backup at &quot;%1&quot;</source>
        <translation>; а также создание резервной копии в «%1»</translation>
    </message>
    <message>
        <source>%1 setting administrator/user PIN;</source>
        <translation>%1 установка PIN администратора и пользователя;</translation>
    </message>
    <message>
        <source>%1 setting alarm code;</source>
        <translation>%1 установка тревожного кода;</translation>
    </message>
    <message>
        <source>%1 setting Quorlin label to &quot;%2&quot;.</source>
        <translation>%1 установка метки Quorlin «%2».</translation>
    </message>
    <message>
        <source>You are about to initialize Quorlin &quot;%1&quot;. During this operation, the following actions will be performed:</source>
        <translation>Сейчас будет инициализировано устройство Quorlin «%1». При этом будут выполнены следующие действия:</translation>
    </message>
    <message>
        <source>If this information is correct, press &quot;%1&quot; button for continue or press &quot;%2&quot; button to define another parameters. To abort this dialog press &quot;%3&quot; button.</source>
        <translation>Если всё верно, нажмите кнопку «%1», чтобы продолжить, или кнопку «%2», чтобы задать другие параметры. Чтобы прервать работу мастера, нажмите кнопку «%3».</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Следующая</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::CryptographicKeySourcePage</name>
    <message>
        <source>Cryptographic keys for Quorlin</source>
        <translation>Криптографические ключи для Quorlin</translation>
    </message>
    <message>
        <source>generate cryptographic keys</source>
        <translation>сгенерировать криптографические ключи</translation>
    </message>
    <message>
        <source>save to file</source>
        <translation>сохранить в файл</translation>
    </message>
    <message>
        <source>load cryptographic keys from file</source>
        <translation>загрузить криптографические ключи из файла</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Сохранить файл</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>The backup of generated cryptographic keys will not be created. Would you like to continue?</source>
        <translation>Резервная копия сгенерированных криптографических ключей не будет создана. Продолжить?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Key backup file</source>
        <translation>Файл резервной копии ключей</translation>
    </message>
    <message>
        <source>Choose the file for the key backup</source>
        <translation>Выбрать файл для резервной копии ключей</translation>
    </message>
    <message>
        <source>Key backup file to load</source>
        <translation>Загружаемый файл резервной копии ключей</translation>
    </message>
    <message>
        <source>Choose the key backup file to load</source>
        <translation>Выбрать загружаемый файл резервной копии ключей</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; already exists. Would you like to replace it?</source>
        <translation>Файл «%1» уже существует. Заменить его?</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::DeviceInitializationPage</name>
    <message>
        <source>Quorlin initialization</source>
        <translation>Инициализация Quorlin</translation>
    </message>
    <message>
        <source>Quorlin was successfully initialized.</source>
        <translation>Quorlin успешно инициализировано.</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::DeviceLabelPage</name>
    <message>
        <source>Quorlin label</source>
        <translation>Метка Quorlin</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::IntroPage</name>
    <message>
        <source>Quorlin initialization wizard</source>
        <translation>Мастер инициализации Quorlin</translation>
    </message>
    <message>
        <source>This wizard will help you to initialize your Quorlin. Click &quot;Next&quot; to continue or &quot;Cancel&quot; to exit the wizard. To run the wizard again click on the &quot;Initialize device&quot; in the main menu of &lt;b&gt;Actions&lt;/b&gt; entry.</source>
        <translation>Этот мастер поможет инициализировать Quorlin. Нажмите «Далее», чтобы продолжить, или «Отмена», чтобы выйти из мастера. Чтобы снова запустить мастер, выберите «Инициализировать устройство» в меню &lt;b&gt;Действия&lt;/b&gt; главного окна.</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::PINSetPage</name>
    <message>
        <source>Internal error</source>
        <translation>Внутренняя ошибка</translation>
    </message>
    <message>
        <source>Unsupported action: standardButton %1</source>
        <translation>Неподдерживаемое действие: standardButton %1</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::UserPINSetPage</name>
    <message>
        <source>User PIN</source>
        <translation>PIN пользователя</translation>
    </message>
</context>
<context>
    <name>NS_PinDialog::PinDialog</name>
    <message>
        <source>Internal error</source>
        <translation>Внутренняя ошибка</translation>
    </message>
    <message>
        <source>Unsupported action: standardButton %1</source>
        <translation>Неподдерживаемое действие: standardButton %1</translation>
    </message>
    <message>
        <source>Enter the user PIN of Quorlin &quot;%1&quot;</source>
        <translation>Введите PIN пользователя Quorlin «%1»</translation>
    </message>
    <message>
        <source>Enter the administrator PIN of Quorlin &quot;%1&quot;</source>
        <translation>Введите PIN администратора Quorlin «%1»</translation>
    </message>
    <message>
        <source>Choose the user PIN of Quorlin &quot;%1&quot;</source>
        <translation>Задайте PIN пользователя Quorlin «%1»</translation>
    </message>
    <message>
        <source>Choose the administrator PIN of Quorlin &quot;%1&quot;</source>
        <translation>Задайте PIN администратора Quorlin «%1»</translation>
    </message>
    <message>
        <source>Change the user PIN of Quorlin &quot;%1&quot; with the administrator PIN</source>
        <translation>Измените PIN пользователя Quorlin «%1» с помощью PIN администратора</translation>
    </message>
    <message>
        <source>Change the user PIN of Quorlin &quot;%1&quot;</source>
        <translation>Измените PIN пользователя Quorlin «%1»</translation>
    </message>
    <message>
        <source>Change the administrator PIN of Quorlin &quot;%1&quot;</source>
        <translation>Измените PIN администратора Quorlin «%1»</translation>
    </message>
    <message>
        <source>Change the alarm PIN of Quorlin &quot;%1&quot;</source>
        <translation>Измените тревожный PIN Quorlin «%1»</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <comment>the request, then what the PIN is for</comment>
        <translation>%1, %2</translation>
    </message>
</context>
<context>
    <name>NS_PinDialog::PinWidget</name>
    <message>
        <source>User PIN</source>
        <translation>PIN пользователя</translation>
    </message>
    <message>
        <source>Administrator PIN</source>
        <translation>PIN администратора</translation>
    </message>
    <message>
        <source>User PIN confirmation</source>
        <translation>Подтверждение PIN пользователя</translation>
    </message>
    <message>
        <source>Administrator PIN confirmation</source>
        <translation>Подтверждение PIN администратора</translation>
    </message>
    <message>
        <source>Current administrator PIN</source>
        <translation>Текущий PIN администратора</translation>
    </message>
    <message>
        <source>Current user PIN</source>
        <translation>Текущий PIN пользователя</translation>
    </message>
    <message>
        <source>New user PIN</source>
        <translation>Новый PIN пользователя</translation>
    </message>
    <message>
        <source>New user PIN confirmation</source>
        <translation>Подтверждение нового PIN пользователя</translation>
    </message>
    <message>
        <source>New administrator PIN</source>
        <translation>Новый PIN администратора</translation>
    </message>
    <message>
        <source>New administrator PIN confirmation</source>
        <translation>Подтверждение нового PIN администратора</translation>
    </message>
    <message>
        <source>Alarm PIN</source>
        <translation>Тревожный PIN</translation>
    </message>
    <message>
        <source>Alarm PIN confirmation</source>
        <translation>Подтверждение тревожного PIN</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>administrator</source>
        <translation>администратор</translation>
    </message>
    <message>
        <source>user</source>
        <translation>пользователь</translation>
    </message>
    <message>
        <source>Select login</source>
        <translation>Выберите, от чьего имени войти</translation>
    </message>
    <message>
        <source>not set or </source>
        <comment>alarm code not set or </comment>
        <translation>не задан или </translation>
    </message>
    <message>
        <source> (%1min. %2%3</source>
        <translation> (%1мин. %2%3</translation>
    </message>
    <message>
        <source> and max. %1 characters)</source>
        <translation> и макс. %1 символов)</translation>
    </message>
    <message>
        <source> characters).</source>
        <translation> символов).</translation>
    </message>
    <message>
        <source> (%1max. %2 characters)</source>
        <translation> (%1макс. %2 символов)</translation>
    </message>
    <message>
        <source>Wrong user PIN entered</source>
        <translation>Введён неверный PIN пользователя</translation>
    </message>
    <message>
        <source>Wrong administrator PIN entered</source>
        <translation>Введён неверный PIN администратора</translation>
    </message>
    <message>
        <source>;
number of attempts left: %1</source>
        <translation>;
осталось попыток: %1</translation>
    </message>
    <message>
        <source>Typing on the computer keyboard is off here: use the keys below.</source>
        <translation>Ввод с клавиатуры компьютера здесь отключён: пользуйтесь клавишами ниже.</translation>
    </message>
    <message>
        <source>1 character</source>
        <translation>1 символ</translation>
    </message>
    <message numerus="yes">
        <source>%n characters</source>
        <translation>
            <numerusform>%n символ</numerusform>
            <numerusform>%n символа</numerusform>
            <numerusform>%n символов</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog</name>
    <message>
        <source>Select storages on Quorlin &quot;%1&quot; to mount</source>
        <translation>Выберите накопители Quorlin «%1» для подключения</translation>
    </message>
    <message>
        <source>Select storages on Quorlin &quot;%1&quot; to unmount</source>
        <translation>Выберите накопители Quorlin «%1» для отключения</translation>
    </message>
    <message>
        <source>USB falsh</source>
        <translation>USB-флэш</translation>
    </message>
    <message>
        <source>SD card</source>
        <translation>SD-карта</translation>
    </message>
    <message>
        <source>%1: not connected</source>
        <translation>%1: не подключена</translation>
    </message>
    <message>
        <source>%1: not initialized (no private disk)</source>
        <translation>%1: не инициализирована (нет закрытого диска)</translation>
    </message>
    <message>
        <source>%1: initialized by another set of keys</source>
        <translation>%1: инициализирована другим набором ключей</translation>
    </message>
    <message>
        <source>%1: already mounted</source>
        <translation>%1: уже подключён</translation>
    </message>
    <message>
        <source>%1: not mounted</source>
        <translation>%1: не подключён</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to mount storage: %1.</source>
        <translation>Не удалось подключить накопитель: %1.</translation>
    </message>
    <message>
        <source>Failed to unmount storage: %1.</source>
        <translation>Не удалось отключить накопитель: %1.</translation>
    </message>
    <message>
        <source>to mount the private disk</source>
        <translation>чтобы подключить закрытый диск</translation>
    </message>
</context>
<context>
    <name>NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog</name>
    <message>
        <source>Quick cryptographic transformation data</source>
        <translation>Быстрое криптографическое преобразование данных</translation>
    </message>
    <message>
        <source>Cryptographic key</source>
        <translation>Криптографический ключ</translation>
    </message>
    <message>
        <source>random key</source>
        <translation>случайный ключ</translation>
    </message>
    <message>
        <source>syncro key</source>
        <translation>синхроключ</translation>
    </message>
    <message>
        <source>corporate key</source>
        <translation>корпоративный ключ</translation>
    </message>
    <message>
        <source>Source data</source>
        <translation>Исходные данные</translation>
    </message>
    <message>
        <source>Result data</source>
        <translation>Результат</translation>
    </message>
    <message>
        <source>Encrypt</source>
        <translation>Зашифровать</translation>
    </message>
    <message>
        <source>Decrypt</source>
        <translation>Расшифровать</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Выделить всё</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Вырезать</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Copy the current selection&apos;s contents to the clipboard</source>
        <translation>Скопировать выделенное в буфер обмена</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Вставить</translation>
    </message>
    <message>
        <source>Synchro key</source>
        <translation>Синхроключ</translation>
    </message>
    <message>
        <source>Corporate key group</source>
        <translation>Группа корпоративных ключей</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>to encrypt the text</source>
        <translation>чтобы зашифровать текст</translation>
    </message>
    <message>
        <source>to decrypt the text</source>
        <translation>чтобы расшифровать текст</translation>
    </message>
</context>
<context>
    <name>NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog</name>
    <message>
        <source>Read only mode management</source>
        <translation>Управление режимом только для чтения</translation>
    </message>
    <message>
        <source>allow the user to change read only mode</source>
        <translation>разрешить пользователю менять режим только для чтения</translation>
    </message>
    <message>
        <source>read only mode</source>
        <translation>режим только для чтения</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to change read only mode settings: %1.</source>
        <translation>Не удалось изменить настройки режима только для чтения: %1.</translation>
    </message>
    <message>
        <source>to change the read-only mode</source>
        <translation>чтобы изменить режим только для чтения</translation>
    </message>
</context>
<context>
    <name>NS_StorageManagingDialog::StorageManagingDialog</name>
    <message>
        <source>Storage managing</source>
        <translation>Управление накопителями</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> МБ</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Накопитель</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Действие</translation>
    </message>
    <message>
        <source>Public disk label</source>
        <translation>Метка открытого диска</translation>
    </message>
    <message>
        <source>Public disk size</source>
        <translation>Размер открытого диска</translation>
    </message>
    <message>
        <source>Private disk label</source>
        <translation>Метка закрытого диска</translation>
    </message>
    <message>
        <source>Private disk size</source>
        <translation>Размер закрытого диска</translation>
    </message>
    <message>
        <source>USB flash</source>
        <translation>USB-флэш</translation>
    </message>
    <message>
        <source>SD card</source>
        <translation>SD-карта</translation>
    </message>
    <message>
        <source>Initialize storage</source>
        <translation>Инициализировать накопитель</translation>
    </message>
    <message>
        <source>Format private disk</source>
        <translation>Форматировать закрытый диск</translation>
    </message>
    <message>
        <source>Change disk labels</source>
        <translation>Изменить метки дисков</translation>
    </message>
    <message>
        <source>Failed to format private disk: %1</source>
        <translation>Не удалось отформатировать закрытый диск: %1</translation>
    </message>
    <message>
        <source>Failed to rename disk labels: %1</source>
        <translation>Не удалось изменить метки дисков: %1</translation>
    </message>
    <message>
        <source>Failed to initialize storage: %1</source>
        <translation>Не удалось инициализировать накопитель: %1</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>the USB flash&apos;s private disk was formatted</source>
        <translation>закрытый диск USB-флэш отформатирован</translation>
    </message>
    <message>
        <source>the SD card&apos;s private disk was formatted</source>
        <translation>закрытый диск SD-карты отформатирован</translation>
    </message>
    <message>
        <source>the USB flash&apos;s disks were renamed</source>
        <translation>диски USB-флэш переименованы</translation>
    </message>
    <message>
        <source>the SD card&apos;s disks were renamed</source>
        <translation>диски SD-карты переименованы</translation>
    </message>
    <message>
        <source>the USB flash was initialized</source>
        <translation>USB-флэш инициализирована</translation>
    </message>
    <message>
        <source>the SD card was initialized</source>
        <translation>SD-карта инициализирована</translation>
    </message>
    <message>
        <source>All data on the USB flash&apos;s private disk will be erased.</source>
        <translation>Все данные на закрытом диске USB-флэш будут стёрты.</translation>
    </message>
    <message>
        <source>All data on the SD card&apos;s private disk will be erased.</source>
        <translation>Все данные на закрытом диске SD-карты будут стёрты.</translation>
    </message>
    <message>
        <source>All data on the USB flash, on its public and its private disk, will be erased.</source>
        <translation>Все данные на USB-флэш, на её открытом и закрытом дисках, будут стёрты.</translation>
    </message>
    <message>
        <source>All data on the SD card, on its public and its private disk, will be erased.</source>
        <translation>Все данные на SD-карте, на её открытом и закрытом дисках, будут стёрты.</translation>
    </message>
    <message>
        <source>Would you like to continue?</source>
        <translation>Продолжить?</translation>
    </message>
    <message>
        <source>to change its storages</source>
        <translation>чтобы изменить его накопители</translation>
    </message>
</context>
<context>
    <name>NS_SynchroKeyManager::SynchrKeyAddingDialog</name>
    <message>
        <source>Synchro key adding</source>
        <translation>Добавление синхроключа</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>Алгоритм</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Key sentence</source>
        <translation>Ключевая фраза</translation>
    </message>
    <message>
        <source>Key sentence confirmation</source>
        <translation>Подтверждение ключевой фразы</translation>
    </message>
    <message>
        <source>First</source>
        <translation>Первый</translation>
    </message>
    <message>
        <source>Second</source>
        <translation>Второй</translation>
    </message>
    <message>
        <source>Third</source>
        <translation>Третий</translation>
    </message>
    <message>
        <source>Typing on the computer keyboard is off in the key sentence fields: use the keys below.</source>
        <translation>Ввод с клавиатуры компьютера в полях ключевой фразы отключён: пользуйтесь клавишами ниже.</translation>
    </message>
</context>
<context>
    <name>NS_SynchroKeyManager::SynchrKeyManager</name>
    <message>
        <source>Synchro key manager</source>
        <translation>Управление синхроключами</translation>
    </message>
    <message>
        <source>The user PIN is locked: the synchro keys are hidden.</source>
        <translation>PIN пользователя забыт: синхроключи скрыты.</translation>
    </message>
    <message>
        <source>The device was removed: the synchro keys are hidden. Close this window and open it again once the device is back.</source>
        <translation>Устройство отключено: синхроключи скрыты. Закройте это окно и откройте его снова, когда устройство будет подключено.</translation>
    </message>
    <message>
        <source>&amp;Show keys</source>
        <translation>&amp;Показать ключи</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Delete all</source>
        <translation>Удалить все</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Synchro key adding</source>
        <translation>Добавление синхроключа</translation>
    </message>
    <message>
        <source>Synchro key &quot;%1&quot; already exists.</source>
        <translation>Синхроключ «%1» уже существует.</translation>
    </message>
    <message>
        <source>Deletion confirmation</source>
        <translation>Подтверждение удаления</translation>
    </message>
    <message>
        <source>Are you sure you want to delete selected synchro keys?</source>
        <translation>Вы действительно хотите удалить выбранные синхроключи?</translation>
    </message>
    <message>
        <source>Are you sure you want to delete all synchro keys?</source>
        <translation>Вы действительно хотите удалить все синхроключи?</translation>
    </message>
    <message>
        <source>Files encrypted with this key can no longer be decrypted.</source>
        <translation>Файлы, зашифрованные этим ключом, больше нельзя будет расшифровать.</translation>
    </message>
    <message>
        <source>Files encrypted with these keys can no longer be decrypted.</source>
        <translation>Файлы, зашифрованные этими ключами, больше нельзя будет расшифровать.</translation>
    </message>
    <message>
        <source>to manage the synchro keys</source>
        <translation>чтобы управлять синхроключами</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdateWorkflow</name>
    <message>
        <source>the image carries no firmware version</source>
        <translation>в образе нет версии прошивки</translation>
    </message>
    <message>
        <source>invalid firmware size</source>
        <translation>неверный размер прошивки</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; dosen&apos;t exist. Please select another firmware file.</source>
        <translation>Файл «%1» не существует. Выберите другой файл прошивки.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file &quot;%1&quot; for reading.</source>
        <translation>Не удалось открыть файл «%1» для чтения.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read data from file &quot;%1&quot;.</source>
        <translation>Не удалось прочитать данные из файла «%1».</translation>
    </message>
    <message>
        <source>Quorlin firmware error: %1. Please select another firmware file.</source>
        <translation>Ошибка прошивки Quorlin: %1. Выберите другой файл прошивки.</translation>
    </message>
    <message>
        <source>Quorlin was removed.</source>
        <translation>Устройство Quorlin было отключено.</translation>
    </message>
    <message>
        <source>Quorlin reloading in loader mode.</source>
        <translation>Перезапуск Quorlin в режиме загрузчика.</translation>
    </message>
    <message>
        <source>Current Quorlin firmware erasing.</source>
        <translation>Стирание текущей прошивки Quorlin.</translation>
    </message>
    <message>
        <source>Failed to erase current Quorlin firmware: %1.</source>
        <translation>Не удалось стереть текущую прошивку Quorlin: %1.</translation>
    </message>
    <message>
        <source>Quorlin firmware loading.</source>
        <translation>Загрузка прошивки Quorlin.</translation>
    </message>
    <message>
        <source>Failed to load Quorlin firmware: %1.</source>
        <translation>Не удалось загрузить прошивку Quorlin: %1.</translation>
    </message>
    <message>
        <source>Quorlin firmware validation.</source>
        <translation>Проверка прошивки Quorlin.</translation>
    </message>
    <message>
        <source>Failed to validate Quorlin firmware: %1.</source>
        <translation>Не удалось проверить прошивку Quorlin: %1.</translation>
    </message>
    <message>
        <source>Quorlin reloading in firmware mode.</source>
        <translation>Перезапуск Quorlin в режиме прошивки.</translation>
    </message>
    <message>
        <source>Quorlin firmware was successfully updated</source>
        <translation>Прошивка Quorlin успешно обновлена</translation>
    </message>
    <message>
        <source>Failed to update Quorlin firmware: unknown error</source>
        <translation>Не удалось обновить прошивку Quorlin: неизвестная ошибка</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialog::UpdateFirmwareDialog</name>
    <message>
        <source>Quorlin firmware update wizard</source>
        <translation>Мастер обновления прошивки Quorlin</translation>
    </message>
    <message>
        <source>Would you like to cancel?</source>
        <translation>Отменить?</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::ConclusionPage</name>
    <message>
        <source>Conclusion</source>
        <translation>Завершение</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::ConfirmationPage</name>
    <message>
        <source>Confirmation</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>SHA-256 checksum of the firmware image:</source>
        <translation>Контрольная сумма SHA-256 образа прошивки:</translation>
    </message>
    <message>
        <source>You are about to update Quorlin &quot;%1&quot; firmware. The current firmware version is %2. The new firmware version is %3. If this information is correct, press &quot;%4&quot; button to continue or press &quot;%5&quot; button to define another parameters. To abort this dialog press &quot;%6&quot; button.</source>
        <translation>Сейчас будет обновлена прошивка устройства Quorlin «%1». Текущая версия прошивки: %2. Новая версия прошивки: %3. Если всё верно, нажмите кнопку «%4», чтобы продолжить, или кнопку «%5», чтобы задать другие параметры. Чтобы прервать работу мастера, нажмите кнопку «%6».</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::FirmwareSourcePage</name>
    <message>
        <source>Quorlin firmware source</source>
        <translation>Источник прошивки Quorlin</translation>
    </message>
    <message>
        <source>Download firmware from local file</source>
        <translation>Загрузить прошивку из локального файла</translation>
    </message>
    <message>
        <source>Firmware images for Quorlin are published by its manufacturer. Use only an image obtained from the manufacturer and compare its SHA-256 checksum, shown on the next page, with the one the manufacturer publishes.</source>
        <translation>Образы прошивки Quorlin публикует производитель устройства. Используйте только образ, полученный от производителя, и сравните его контрольную сумму SHA-256, показанную на следующей странице, с опубликованной производителем.</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Firmware *.bin (*.bin);;All files (*)</source>
        <translation>Прошивка *.bin (*.bin);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::FirmwareUpdatePage</name>
    <message>
        <source>Quorlin firmware update</source>
        <translation>Обновление прошивки Quorlin</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::IntroPage</name>
    <message>
        <source>Quorlin firmware update wizard</source>
        <translation>Мастер обновления прошивки Quorlin</translation>
    </message>
    <message>
        <source>This wizard will help you to update your Quorlin firmware. Click &quot;Next&quot; to continue or &quot;Cancel&quot; to exit the wizard. To run the wizard again click on the &quot;Update firmware&quot; in the main menu of &lt;b&gt;Actions&lt;/b&gt; entry.</source>
        <translation>Этот мастер поможет обновить прошивку Quorlin. Нажмите «Далее», чтобы продолжить, или «Отмена», чтобы выйти из мастера. Чтобы снова запустить мастер, выберите «Обновить прошивку» в меню &lt;b&gt;Действия&lt;/b&gt; главного окна.</translation>
    </message>
</context>
<context>
    <name>NoTrayWarning</name>
    <message>
        <source>Quorlin manager</source>
        <translation>Менеджер Quorlin</translation>
    </message>
    <message>
        <source>System tray not found on this system.</source>
        <translation>Системный лоток в этой системе не найден.</translation>
    </message>
    <message>
        <source>Device messages are shown as the desktop&apos;s notifications instead.</source>
        <translation>Сообщения об устройствах будут показываться уведомлениями рабочего стола.</translation>
    </message>
    <message>
        <source>Do not show again</source>
        <translation>Больше не показывать</translation>
    </message>
</context>
<context>
    <name>PINResetDialog</name>
    <message>
        <source>Failed to reset admin PIN: %1.</source>
        <translation>Не удалось сменить PIN администратора: %1.</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to reset admin PIN: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось сменить PIN администратора: %1.</translation>
    </message>
    <message>
        <source>Failed to reset alarm PIN: %1.</source>
        <translation>Не удалось сменить тревожный PIN: %1.</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to reset alarm PIN: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось сменить тревожный PIN: %1.</translation>
    </message>
    <message>
        <source>Failed to reset user PIN: %1.</source>
        <translation>Не удалось сменить PIN пользователя: %1.</translation>
    </message>
    <message>
        <source>Quorlin firmware or internal error: failed to reset user PIN: %1.</source>
        <translation>Ошибка прошивки Quorlin или внутренняя ошибка: не удалось сменить PIN пользователя: %1.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Critical error</source>
        <translation>Критическая ошибка</translation>
    </message>
    <message>
        <source>Failed to initialize protocol lib, error: %1</source>
        <translation>Не удалось инициализировать библиотеку протокола, ошибка: %1</translation>
    </message>
</context>
<context>
    <name>RandomKeyFileDecryptTransaction</name>
    <message>
        <source>Decrypting file(s) by random key</source>
        <translation>Расшифрование файлов случайным ключом</translation>
    </message>
    <message>
        <source>Start decrypting file(s) by random key</source>
        <translation>Запуск расшифрования файлов случайным ключом</translation>
    </message>
</context>
<context>
    <name>RandomKeyFileEncryptTransaction</name>
    <message>
        <source>Encrypting file(s) by random key</source>
        <translation>Шифрование файлов случайным ключом</translation>
    </message>
    <message>
        <source>Start encrypting file(s) by random key</source>
        <translation>Запуск шифрования файлов случайным ключом</translation>
    </message>
</context>
<context>
    <name>SafeOutputFile</name>
    <message>
        <source>the disk is full</source>
        <translation>диск заполнен</translation>
    </message>
    <message>
        <source>the disk quota is used up</source>
        <translation>дисковая квота исчерпана</translation>
    </message>
    <message>
        <source>the file would exceed the file-size limit</source>
        <translation>файл превысил бы ограничение размера файла</translation>
    </message>
    <message>
        <source>the file already exists</source>
        <translation>файл уже существует</translation>
    </message>
    <message>
        <source>input/output error (the disk may have been removed)</source>
        <translation>ошибка ввода-вывода (возможно, диск был извлечён)</translation>
    </message>
</context>
<context>
    <name>SynchrKeyFileDecryptTransaction</name>
    <message>
        <source>Decrypting file(s) by synchro key</source>
        <translation>Расшифрование файлов синхроключом</translation>
    </message>
    <message>
        <source>Start decrypting file(s) by synchro key</source>
        <translation>Запуск расшифрования файлов синхроключом</translation>
    </message>
</context>
<context>
    <name>SynchrKeyFileEncryptTransaction</name>
    <message>
        <source>Encrypting file(s) by synchro key</source>
        <translation>Шифрование файлов синхроключом</translation>
    </message>
    <message>
        <source>Start encrypting file(s) by synchro key</source>
        <translation>Запуск шифрования файлов синхроключом</translation>
    </message>
</context>
<context>
    <name>TransactionThread</name>
    <message>
        <source>%1: canceled by user</source>
        <translation>%1: отменено пользователем</translation>
    </message>
    <message>
        <source>%1: completed successfully</source>
        <translation>%1: успешно завершено</translation>
    </message>
</context>
<context>
    <name>TransactionWidget</name>
    <message>
        <source>Waiting for execution</source>
        <translation>Ожидание выполнения</translation>
    </message>
    <message>
        <source>Waiting for transaction execution canceled ...</source>
        <translation>Ожидание отмены выполнения задачи ...</translation>
    </message>
    <message>
        <source>Canceled by user</source>
        <translation>Отменено пользователем</translation>
    </message>
    <message>
        <source>%1 h. </source>
        <translation>%1 ч. </translation>
    </message>
    <message>
        <source>%1 m. </source>
        <translation>%1 мин. </translation>
    </message>
    <message>
        <source>%1 s.</source>
        <translation>%1 с.</translation>
    </message>
    <message>
        <source>Progress of the current step</source>
        <translation>Ход текущего шага</translation>
    </message>
    <message>
        <source>Progress of the whole task</source>
        <translation>Ход всей задачи</translation>
    </message>
    <message>
        <source>Open containing folder</source>
        <translation>Открыть папку с результатом</translation>
    </message>
    <message>
        <source>%1 KiB/s (remaining time: %2)</source>
        <translation>%1 КиБ/с (осталось: %2)</translation>
    </message>
    <message>
        <source>%1 MiB/s (remaining time: %2)</source>
        <translation>%1 МиБ/с (осталось: %2)</translation>
    </message>
    <message>
        <source>Not started</source>
        <translation>Не начато</translation>
    </message>
    <message>
        <source>0 KiB/s</source>
        <translation>0 КиБ/с</translation>
    </message>
</context>
<context>
    <name>VirtualKeyboard</name>
    <message>
        <source>Bksp</source>
        <translation>Забой</translation>
    </message>
    <message>
        <source>Tab</source>
        <translation>Таб</translation>
    </message>
    <message>
        <source>Clr</source>
        <translation>Очист</translation>
    </message>
    <message>
        <source>Caps</source>
        <translation>Caps</translation>
    </message>
    <message>
        <source>Enter</source>
        <translation>Ввод</translation>
    </message>
    <message>
        <source>Shift</source>
        <translation>Shift</translation>
    </message>
    <message>
        <source>Backspace</source>
        <translation>Забой</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Caps Lock</source>
        <translation>Caps Lock</translation>
    </message>
    <message>
        <source>!#$</source>
        <translation>!#$</translation>
    </message>
    <message>
        <source>Space</source>
        <translation>Пробел</translation>
    </message>
    <message>
        <source>Symbols</source>
        <translation>Символы</translation>
    </message>
    <message>
        <source>abc</source>
        <translation>abc</translation>
    </message>
    <message>
        <source>Letters</source>
        <translation>Буквы</translation>
    </message>
</context>
</TS>
