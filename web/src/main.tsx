// Entry of the main page's bundle (main.js). The kit sheet imported here becomes main.css.
import '../ui-kit/ui-kit.css';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installErrorHooks } from './bridge';

installErrorHooks();

const mount = document.getElementById('app');
if (mount) {
  const root = createRoot(mount);
  // Render (and subscribe to the host's events) before the script returns, so a scan that the
  // back end starts as soon as the page has loaded is heard from its first event.
  flushSync(() => root.render(<App />));
}
