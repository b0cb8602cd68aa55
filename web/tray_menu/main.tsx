// Entry of the tray pop-up page's bundle (tray_menu.js). It imports no style sheet: the build
// makes tray_menu.css from the kit's tokens and main.css.
import { createRoot } from 'react-dom/client';

const mount = document.getElementById('tray-root');
if (mount) {
  createRoot(mount).render(<div className="ksk-traymenu" role="menu" />);
}
