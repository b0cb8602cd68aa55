// Entry of the main page's bundle (main.js). The kit sheet imported here becomes main.css.
import '../ui-kit/ui-kit.css';
import { createRoot } from 'react-dom/client';

const mount = document.getElementById('app');
if (mount) {
  createRoot(mount).render(<div className="orv-shell" />);
}
