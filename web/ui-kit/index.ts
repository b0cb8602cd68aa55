// The web UI kit: helpers, components, update flow.
export * from './languages';
export * from './i18n';
export * from './theme';
export * from './texts';
export * from './config';
export * from './icons';
export { WinHeader, type WinHeaderProps } from './WinHeader';
export * from './settings';
export * from './AboutPanel';
export * from './update';
export { useUpdateController } from './useUpdateController';
export * from './UpdateDialog';
export * from './TrayMenu';
