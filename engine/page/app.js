'use strict';

// The stand-in engine's page. The hooks the Quintark shell relies on are global:
// qkShowSettings, qkAccount, applyTheme, QuintarkHasActiveFirmwareOperation and
// QUINTARK_PLATFORM (from /config.js). Messages to the shell go through
// window.webkit.messageHandlers when the page runs inside Quintark.
(function () {
  const engineFaults = new Set((window.QUINTARK_ENGINE && window.QUINTARK_ENGINE.faults) || []);
  const platform = window.QUINTARK_PLATFORM || {};
  const byId = (id) => document.getElementById(id);

  function post(name, body) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[name];
    if (!handler) return false;
    handler.postMessage(body);
    return true;
  }

  // ---- Theme ---------------------------------------------------------------
  const themeKey = 'quintark-theme';

  function storedTheme() {
    try {
      const value = localStorage.getItem(themeKey);
      return value === 'dark' || value === 'light' ? value : 'light';
    } catch (e) {
      return 'light';
    }
  }

  function applyTheme(name) {
    const theme = name === 'dark' ? 'dark' : 'light';
    document.documentElement.setAttribute('data-theme', theme);
    for (const radio of document.querySelectorAll('input[name="theme"]')) {
      radio.checked = radio.value === theme;
    }
  }
  window.applyTheme = applyTheme;
  applyTheme(storedTheme());

  for (const radio of document.querySelectorAll('input[name="theme"]')) {
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      applyTheme(radio.value);
      try {
        localStorage.setItem(themeKey, radio.value);
      } catch (e) {
        // Storage may be unavailable; the theme still applies to this page.
      }
      post('themeChanged', radio.value);
    });
  }

  // ---- Settings and account --------------------------------------------------
  const settingsDialog = byId('qk-settings-dialog');
  const accountDialog = byId('qk-account-dialog');
  byId('qk-library-path').textContent = platform.library_path || '';

  function openDialog(dialog) {
    if (dialog.open) return;
    if (typeof dialog.showModal === 'function') {
      dialog.showModal();
    } else {
      dialog.setAttribute('open', '');
    }
  }

  function showSettings() {
    applyTheme(document.documentElement.getAttribute('data-theme'));
    document.body.classList.add('settings-open');
    openDialog(settingsDialog);
  }
  settingsDialog.addEventListener('close', () => document.body.classList.remove('settings-open'));

  function showAccount() {
    openDialog(accountDialog);
  }

  if (!engineFaults.has('page-no-settings')) window.qkShowSettings = showSettings;
  window.qkAccount = showAccount;
  byId('qk-settings-button').addEventListener('click', showSettings);
  byId('qk-account-button').addEventListener('click', showAccount);

  // ---- Sections ----------------------------------------------------------------
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', (event) => {
      event.preventDefault();
      for (const other of document.querySelectorAll('.tab')) other.classList.toggle('active', other === tab);
      for (const panel of document.querySelectorAll('[data-panel]')) {
        panel.hidden = panel.dataset.panel !== tab.dataset.section;
      }
    });
  }

  // ---- Update ------------------------------------------------------------------
  byId('qk-update-download').addEventListener('click', () => {
    if (!post('installUpdate', true)) {
      byId('qk-update-notice').querySelector('.update-text').textContent =
        'Обновление устанавливается из приложения Quintark.';
    }
  });

  // ---- Apps ----------------------------------------------------------------------
  const ipaInput = byId('ipa-input');
  ipaInput.addEventListener('change', () => {
    const names = Array.from(ipaInput.files || [], (file) => file.name);
    byId('ipa-selection').textContent = names.length === 0
      ? 'Файлы не выбраны.'
      : `Выбрано файлов: ${names.length} — ${names.join(', ')}. Установка начнётся после подключения iPhone.`;
  });

  // Exports as web apps often do: the data is fetched into memory and saved
  // through a link that is never put into the document.
  byId('qk-export-blob').addEventListener('click', async () => {
    const response = await fetch('/api/export/sample.ipa');
    const url = URL.createObjectURL(await response.blob());
    const link = document.createElement('a');
    link.href = url;
    link.download = 'Sample.ipa';
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  });

  // ---- Firmware --------------------------------------------------------------------
  const firmwarePath = byId('firmware-path');
  const firmwareStatus = byId('firmware-status');
  const progressBar = byId('firmware-progress-bar');
  const startButton = byId('qk-firmware-start');
  const stopButton = byId('qk-firmware-stop');
  let operation = null;  // {timer, progress} while an operation runs

  byId('qk-choose-firmware').addEventListener('click', () => {
    if (!post('chooseFirmware', {})) {
      firmwareStatus.textContent = 'Выбор файла прошивки доступен в приложении Quintark.';
    }
  });
  firmwarePath.addEventListener('change', () => {
    const name = firmwarePath.value.split('/').pop();
    if (!operation) firmwareStatus.textContent = name ? `Выбрана прошивка ${name}.` : 'Операция не выполняется.';
  });

  function renderOperation() {
    startButton.disabled = operation !== null;
    stopButton.disabled = operation === null;
    progressBar.style.width = operation ? `${operation.progress}%` : '0';
  }

  function startFirmwareOperation() {
    if (operation) return;
    operation = {progress: 0, timer: 0};
    firmwareStatus.textContent = firmwarePath.value
      ? 'Восстановление iPhone… Не отключайте устройство и не закрывайте Quintark.'
      : 'Загрузка последней прошивки и восстановление iPhone… Не закрывайте Quintark.';
    operation.timer = setInterval(() => {
      operation.progress = Math.min(100, operation.progress + 1);
      renderOperation();
      if (operation.progress >= 100) finishFirmwareOperation('Восстановление завершено.');
    }, 600);
    renderOperation();
  }

  function finishFirmwareOperation(message) {
    if (!operation) return;
    clearInterval(operation.timer);
    operation = null;
    firmwareStatus.textContent = message;
    renderOperation();
  }

  startButton.addEventListener('click', startFirmwareOperation);
  stopButton.addEventListener('click', () => finishFirmwareOperation('Операция остановлена.'));

  if (!engineFaults.has('page-no-firmware-hook')) {
    window.QuintarkHasActiveFirmwareOperation = () => operation !== null;
  }
  if (engineFaults.has('firmware-active')) startFirmwareOperation();
  renderOperation();
})();
