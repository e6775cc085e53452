'use strict';

// The news frame follows the theme the main page stored.
(function () {
  let theme = 'light';
  try {
    if (localStorage.getItem('quintark-theme') === 'dark') theme = 'dark';
  } catch (e) {
    // No storage: keep the light theme.
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
