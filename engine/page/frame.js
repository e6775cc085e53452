'use strict';

// The news frame follows the theme the main page stored, also when the user
// changes it while the frame is shown.
(function () {
  function apply() {
    let theme = 'light';
    try {
      if (localStorage.getItem('quintark-theme') === 'dark') theme = 'dark';
    } catch (e) {
      // No storage: keep the light theme.
    }
    document.documentElement.setAttribute('data-theme', theme);
  }
  apply();
  window.addEventListener('storage', (event) => {
    if (event.key === 'quintark-theme') apply();
  });
})();
