import './styles/styles.css';

function startPreferences(): void {
  const root = document.querySelector<HTMLElement>('#preferences');
  if (!root) throw new Error('Root element "#preferences" not found in preferences.html.');
}

startPreferences();
